// ptytest_runner PROGRAM [ARG...]: runs the program on this terminal, waits for
// its end, and then announces the end on the terminal itself, after the last
// byte the program wrote: it sets the pane title to
//   ptytest:ended:STATUS:SIGNAL
// with an OSC 2 sequence, which changes nothing on the screen. Because tmux
// reads the terminal's output in order, a title that says so proves that the
// screen holds all the program wrote. Then it keeps the terminal open until it
// is killed, so that tmux never closes the pane (and with it unread output).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ptytest_runner PROGRAM [ARG...]\n");
    return 2;
  }
  // As system() does: keys that signal the foreground (Ctrl-C, Ctrl-\, Ctrl-Z)
  // are the program's business; the runner stays to report its end.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int sig : {SIGINT, SIGQUIT, SIGTSTP}) sigaction(sig, &ignore, nullptr);

  pid_t pid = fork();
  if (pid < 0) {
    std::perror("ptytest_runner: fork");
    return 2;
  }
  if (pid == 0) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig : {SIGINT, SIGQUIT, SIGTSTP}) sigaction(sig, &dfl, nullptr);
    execvp(argv[1], argv + 1);
    std::fprintf(stderr, "ptytest_runner: %s: %s\n", argv[1], std::strerror(errno));
    _exit(127);
  }

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  // CAN first: it ends any escape sequence the program left unfinished.
  std::string note =
      "\x18\x1b]2;ptytest:ended:" + std::to_string(code) + ":" + std::to_string(sig) + "\x1b\\";
  const char* p = note.data();
  std::size_t left = note.size();
  while (left > 0) {
    ssize_t n = write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 2;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  for (;;) pause();
}

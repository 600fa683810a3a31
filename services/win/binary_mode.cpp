// Files open in binary mode unless a program asks for text: the C library
// takes its default mode from this variable at start-up (the start-up code of
// MinGW-w64 reads it, and the library's own text-mode default is then not
// linked). No byte is turned into CR LF, and Ctrl-Z ends no file.
// (Nothing is included: the headers make _fmode a macro.)
extern "C" {
int _fmode = 0x8000;  // _O_BINARY
}

// The rights a run works with. The programs work in the current directory,
// the DOOM directory, which may belong to someone else than the caller: a
// caller with more rights than the directory's owner (root, or a process that
// may pass over file permissions) must not lend them to whoever can change the
// directory under the run, so it does the run's work as that owner.
#pragma once

namespace dos {

// Called at the start of a program, before it opens any file. When the caller
// may pass over file permissions and the current directory has another
// owner: gives up the supplementary groups, then takes the owner's group and
// the owner's user id for good, checking each step and that they cannot be
// taken back. When the caller owns the directory itself with those rights and
// its group or others may write to it, the run is refused. Otherwise (an
// ordinary user, wherever) nothing changes. On a refusal or a failed step it
// prints why on standard error, after "PROGRAM: ", and gives false: the
// program then ends with status 1, having opened nothing.
bool ActAsDirectoryOwner(const char* program);

}  // namespace dos

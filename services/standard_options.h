// The two arguments every program of the project answers alike, whatever it
// does with the others: "--help" and "--version", exactly as typed and as the
// only argument. The DOS programs upper-case their command tail, so this looks
// at argv itself.
#pragma once

namespace dos {

// When argv is {program, "--help"}: calls print_help, which writes the usage
// to standard output. When it is {program, "--version"}: writes
// "<name> <version> (Voskar TC)". Either way returns true, and the program
// ends with exit status 0. Otherwise returns false and writes nothing.
bool AnswerStandardOption(int argc, char** argv, const char* name, void (*print_help)());

// The version line alone, for a program that takes --version among options.
void PrintVersion(const char* name);

}  // namespace dos

#pragma once

class QCoreApplication;

// The translation memory's TMX exchange from the command line, for scripts: without a window,
// one line of what was done on standard output, the reason of a failure on standard error
// and a non-zero exit status.
//
//   docx-translator --import-tmx FILE [--replace]
//   docx-translator --export-tmx FILE --to CODE [--from CODE]
//
// Any other command line starts the window as before.
namespace MemoryCommandLine {

// Whether argv asks for this (one of the options above, or --help), before any application
// object exists: the window's needs a display, this one none.
bool wanted(int argc, char* argv[]);

// Parses app's arguments and does what they ask; the exit status.
int run(const QCoreApplication& app);

} // namespace MemoryCommandLine

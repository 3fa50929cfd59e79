#pragma once

// The tool's exit codes, as --help and the README list them.

constexpr int kSuccess = 0;
// A failure; a shell sees 255.
constexpr int kFailure = -1;
// No temporary directory is known.
constexpr int kNoTemporaryDirectory = 1;
// A command line, or an option value, that cannot be used.
constexpr int kUsageError = 2;
// --verify found a migrated node that differs from its source or is missing.
constexpr int kVerifyDifferences = 3;
// Another run holds the current database's migration lock, or another
// program kept its write lock through the checks before writing (EX_TEMPFAIL:
// trying again later can work).
constexpr int kAnotherRun = 75;
// 128 + SIGINT, as shells report a run ended by Ctrl-C.
constexpr int kInterrupted = 130;

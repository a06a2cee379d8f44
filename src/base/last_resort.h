// The last resort for the signals whose default action ends the process on the spot (SIGQUIT,
// SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGUSR1, SIGUSR2, SIGALRM): no destructor runs on
// that way out, so before it the handler restores the terminal (when a restore hook is armed)
// and removes every temporary file registered here, with async-signal-safe calls only. Then
// the signal takes the course it would have taken without us: the disposition found when the
// handlers were installed is put back and the signal raised again.
//
// The handlers are installed by the first registration of either kind, once per process, and
// stay; a signal that was ignored at that point stays ignored (the parent meant it). What the
// handler reads lives in fixed buffers, so it never meets a half-made object; the handler may
// strike at any point of a registration. Registrations are made from one thread at a time.
#pragma once

namespace harkopix {

// The temporary file at `path` is removed if a fatal signal comes before it is forgotten. The
// path is copied; false when it does not fit or every slot is taken (the file is then left to
// the ordinary ways out).
bool remember_temporary_file(const char* path);
// Forgets `path` (the file was renamed or removed); nothing happens for a path not remembered.
void forget_temporary_file(const char* path);

// Puts the terminal back; must use async-signal-safe calls only. The handler calls it at most
// once per arming, before it removes the files.
using TerminalRestoreHook = void (*)();
void arm_terminal_restore(TerminalRestoreHook hook);
void disarm_terminal_restore();

}  // namespace harkopix

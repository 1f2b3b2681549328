/*
 * The TELMIRA plug-in interface, for authors of plug-ins (".plg" files).
 *
 * A plug-in is a shared library whose file name ends in ".plg" (any letter case). When TELMIRA
 * starts it looks for such files in its current directory and in every folder below it, loads each
 * one and calls its exported function PlgInit once. Build one on Linux with
 *
 *     gcc -shared -fPIC -o hello.plg hello.c
 *
 * and on Windows (telmira.exe is a 32-bit program, so its plug-ins are 32-bit DLLs) with mingw-w64:
 *
 *     i686-w64-mingw32-gcc -shared -static-libgcc -Wl,--kill-at -o hello.plg hello.c
 *
 * (--kill-at exports the stdcall PlgInit by its plain name instead of "PlgInit@32").
 *
 * This header is self-contained C (C89 and later, also usable from C++); it needs nothing of
 * TELMIRA's sources.
 *
 * Calling conventions. On 32-bit Windows the interface is the program's historical one: PlgInit
 * and the callbacks WriteErrorLog, HostMessageDlg, HostWriteFile and SetRetResult are stdcall
 * (TELMIRA_STDCALL); HostSendCommand and both hooks take their one argument in register EAX and
 * return their result in EAX, with nothing on the stack (TELMIRA_REGISTER). A plug-in written in
 * another language declares its functions with these conventions; one in C uses the macros, which
 * are empty on every other system (where the platform's own C convention is used).
 *
 * Texts. Every text that crosses this interface, in either direction, is a NUL-terminated string
 * of 8-bit Windows-1251 (cp1251) characters; file names too (the host converts them to and from the
 * system's own file names).
 *
 * Who owns what.
 *  - Texts the plug-in passes to a callback belong to the plug-in; the host copies what it keeps
 *    before the callback returns.
 *  - The text returned by HostSendCommand belongs to the host and stays valid until the next call
 *    of HostSendCommand; copy it if you need it longer. Never free it.
 *  - The text a hook receives belongs to the host and is valid only during the call.
 *  - The hook block returned by PlgInit belongs to the plug-in; the host copies all
 *    TELMIRA_HOOK_COUNT entries at once, right after PlgInit returns, and never reads it again.
 *
 * Threads. The host, its callbacks and the hooks all run on the program's main thread. Call the
 * callbacks only on the thread that called you (inside PlgInit or inside a hook), never from a
 * thread of your own, and never after the hook has returned.
 *
 * Lifetime. A loaded plug-in stays loaded until the process ends. The process ends with an
 * immediate exit: PlgDestroy is NOT called for a loaded plug-in. It is called only when a second
 * file of the same full name (compared without regard to letter case) is found; that second copy
 * is then released.
 *
 * Errors. A callback never fails towards the plug-in; failures are written to the log. On POSIX the
 * hooks report failure by returning a value other than 0. On 32-bit Windows the host ignores the
 * hooks' results (TELMIRA_HOOK_RESULTS_IGNORED), as it always has: a hook's failure there is an
 * exception it raises, and what the host does with one is in docs/plugins.md. A plug-in written
 * in C++ must not let a C++ exception leave any function it exports or passes to the host.
 */
#ifndef TELMIRA_PLUGIN_H
#define TELMIRA_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How a plug-in marks the functions TELMIRA must find by name. */
#if defined(_WIN32)
#define TELMIRA_PLUGIN_EXPORT __declspec(dllexport)
#else
#define TELMIRA_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

/* The calling conventions of the interface (see above). */
#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#if defined(__GNUC__) || defined(__clang__)
#define TELMIRA_STDCALL __attribute__((stdcall))
#define TELMIRA_REGISTER __attribute__((regparm(1)))
#else
#error "TELMIRA plug-ins for 32-bit Windows need the register convention (GCC or clang: regparm(1))"
#endif
#define TELMIRA_HOOK_RESULTS_IGNORED 1
#else
#define TELMIRA_STDCALL
#define TELMIRA_REGISTER
#define TELMIRA_HOOK_RESULTS_IGNORED 0
#endif

/* The number of entries of a hook block. */
#define TELMIRA_HOOK_COUNT 13
/* Entry 0: takes over log writing (TelmiraSaveLogFileHook). */
#define TELMIRA_HOOK_SAVE_LOG_FILE 0
/* Entry 1: takes over transliteration (TelmiraTranslitHook). */
#define TELMIRA_HOOK_TRANSLIT 1
/* Entries 2 to 12 are not used by the host; leave them NULL. */

/* Kinds of HostMessageDlg (the low byte counts). */
#define TELMIRA_DLG_WARNING 0
#define TELMIRA_DLG_ERROR 1
#define TELMIRA_DLG_INFORMATION 2
#define TELMIRA_DLG_CONFIRMATION 3
#define TELMIRA_DLG_CUSTOM 4

/* Button sets of HostMessageDlg (the low byte counts). 0 to 10 give one button each. */
#define TELMIRA_BUTTONS_YES 0
#define TELMIRA_BUTTONS_NO 1
#define TELMIRA_BUTTONS_OK 2
#define TELMIRA_BUTTONS_CANCEL 3
#define TELMIRA_BUTTONS_ABORT 4
#define TELMIRA_BUTTONS_RETRY 5
#define TELMIRA_BUTTONS_IGNORE 6
#define TELMIRA_BUTTONS_ALL 7
#define TELMIRA_BUTTONS_NO_TO_ALL 8
#define TELMIRA_BUTTONS_YES_TO_ALL 9
#define TELMIRA_BUTTONS_HELP 10
#define TELMIRA_BUTTONS_YES_NO_CANCEL 11
#define TELMIRA_BUTTONS_YES_NO_CANCEL_NO_TO_ALL_YES_TO_ALL 12
#define TELMIRA_BUTTONS_OK_CANCEL 13
#define TELMIRA_BUTTONS_ABORT_RETRY_IGNORE 14
#define TELMIRA_BUTTONS_ABORT_IGNORE 15

/* Answers of HostMessageDlg: the button pressed. */
#define TELMIRA_ANSWER_HELP 0
#define TELMIRA_ANSWER_OK 1
#define TELMIRA_ANSWER_CANCEL 2
#define TELMIRA_ANSWER_ABORT 3
#define TELMIRA_ANSWER_RETRY 4
#define TELMIRA_ANSWER_IGNORE 5
#define TELMIRA_ANSWER_YES 6
#define TELMIRA_ANSWER_NO 7
#define TELMIRA_ANSWER_ALL 8
#define TELMIRA_ANSWER_NO_TO_ALL 9
#define TELMIRA_ANSWER_YES_TO_ALL 10

/* ---- Callbacks the host passes to PlgInit ---- */

/* Sends one command to the modem, exactly as given (add the final "\r" yourself), and waits for the
 * answer (up to 60 seconds). Returns the modem's answer with surrounding blanks and line breaks
 * removed; or the text of a port error; or NULL after an "ERROR" answer, a time-out, or in the
 * port-emulation mode (where the command goes to the emulation file and nothing answers). While it
 * waits the program keeps running: its watchdog can end the process inside this call. */
typedef const char*(TELMIRA_REGISTER* TelmiraHostSendCommand)(const char* command);

/* Appends one dated line to the program's log file (not through a log-writing plug-in). */
typedef void(TELMIRA_STDCALL* TelmiraWriteErrorLog)(const char* text);

/* Shows a message dialog with the text, the kind (TELMIRA_DLG_*) and the button set
 * (TELMIRA_BUTTONS_*) and returns the answer (TELMIRA_ANSWER_*). On a terminal the question is
 * printed and the answer read from standard input; without a terminal the dialog answers at once
 * with its safe default (see the documentation). */
typedef int32_t(TELMIRA_STDCALL* TelmiraHostMessageDlg)(const char* text, int32_t kind,
                                                        int32_t buttons);

/* Creates the file, or replaces what it held, with the text (without its NUL). An empty name does
 * nothing. Failures are written to the log. */
typedef void(TELMIRA_STDCALL* TelmiraHostWriteFile)(const char* fileName, const char* text);

/* Hands a result text to the host (it becomes the host's "PlugInResult"). Call it during PlgInit to
 * describe the plug-in: "description|required host version", for example
 * "Passport transliteration|1.0.7.19"; call it in the transliteration hook to report the new text.
 */
typedef void(TELMIRA_STDCALL* TelmiraSetRetResult)(const char* text);

/* ---- Hooks a plug-in may offer in its hook block ---- */

/* One generic entry of the hook block; cast to the hook's own type. */
typedef void (*TelmiraEntry)(void);

/* Entry 0: gets each log line (dated, cleaned, without CR LF). Return 0 when the line was taken;
 * on POSIX any other value means the hook failed and the host writes the line to its log file
 * itself (on 32-bit Windows the result is ignored). */
typedef int(TELMIRA_REGISTER* TelmiraSaveLogFileHook)(const char* line);

/* Entry 1: gets the message text to transliterate. Report the new text through SetRetResult and
 * return 0; on POSIX any other value means the hook failed and the message stays as it was (on
 * 32-bit Windows the result is ignored). */
typedef int(TELMIRA_REGISTER* TelmiraTranslitHook)(const char* message);

/* ---- What a plug-in exports ---- */

/* Required, stdcall on 32-bit Windows: define it as
 *     TELMIRA_PLUGIN_EXPORT const TelmiraEntry* TELMIRA_STDCALL PlgInit(void* application, ...)
 * `application` is the host's opaque application object; `one` is the integer 1;
 * `currentDirectory` is the folder the host searched from, without a final "/" unless it is the
 * root. Returns the address of TELMIRA_HOOK_COUNT entries, or NULL for none. */
typedef const TelmiraEntry*(TELMIRA_STDCALL* TelmiraPlgInit)(
    void* application, TelmiraHostSendCommand sendCommand, TelmiraWriteErrorLog writeErrorLog,
    TelmiraHostMessageDlg messageDlg, TelmiraHostWriteFile writeFile,
    TelmiraSetRetResult setRetResult, int32_t one, const char* currentDirectory);

/* Optional. Called only for a duplicate copy that the host discards (see Lifetime above). */
typedef void (*TelmiraPlgDestroy)(void);

#define TELMIRA_PLGINIT_NAME "PlgInit"
#define TELMIRA_PLGDESTROY_NAME "PlgDestroy"

#ifdef __cplusplus
}
#endif

#endif /* TELMIRA_PLUGIN_H */

/* The Vellum scan engine: the C interface that hosts load and drive.

   Rules of this interface:
   1. One engine per process. CreateScanEngine makes it; DisposeScanEngine
      ends it. Every other export first looks for the engine and, when there
      is none, returns its "no engine" code (named below) and does nothing.
   2. Results are small signed integers. 0 is success almost everywhere; the
      codes of each export family are named below. Where a file or registry
      call failed, the system's error code is passed on unchanged.
   3. Texts passed in and copied out are 8-bit strings (the system's ANSI code
      page on Windows, UTF-8 on Linux). Caller buffers receive the text and its
      terminating zero; the length without the terminator comes back through
      a separate out-pointer. The interface carries no buffer sizes, so the
      engine bounds what it writes: every text buffer of a query (the
      detection object's three, the threat descriptions' three, the table
      cursors', the trusted walk's) receives at most VELLUM_TEXT_BUFFER_SIZE
      bytes, terminator included. A longer text is cut at a character
      boundary; a list of threat or category names ("a,b,c") is cut after
      its last whole name. Threat names longer than the bound are cut when
      the definitions load, so a name read back always finds its threat.
      SCommand writes at most 10 bytes ("VERSION", "DEFDATE", "LOCALLAYER"), 14
      ("DEFVERSION") or VELLUM_TEXT_BUFFER_SIZE ("REGISTRYUNREAD"),
      terminator included.
   4. Wide texts leave the engine only as BSTRs. A BSTR handed to a callback is
      the engine's and is freed when the callback returns; a BSTR returned
      through an out-pointer is the caller's, freed with SysFreeString.
   5. Every export and callback uses the standard calling convention of
      32-bit Windows (VELLUM_CALL); on Linux the platform's own.
   6. Every "long" of the interface is a 32-bit signed integer on every
      platform (vellum_long).
   7. Callbacks of a load or scan run on the engine's worker thread; those of
      FileCheck and FileCheckProcess on the caller's thread.
*/
#ifndef VELLUM_VELLUM_H_
#define VELLUM_VELLUM_H_

#if defined(_WIN32)
#include <wtypes.h> /* BSTR */
#define VELLUM_CALL __stdcall
typedef long vellum_long;
#else
#include <stdint.h>
#define VELLUM_CALL
typedef int32_t vellum_long;
typedef uint16_t OLECHAR;
typedef OLECHAR* BSTR;
#endif

#if defined(_WIN32)
#if defined(VELLUM_BUILDING_LIBRARY)
#define VELLUM_EXPORT /* the module-definition file names every export */
#else
#define VELLUM_EXPORT __declspec(dllimport)
#endif
#else
#if defined(VELLUM_BUILDING_LIBRARY)
#define VELLUM_EXPORT __attribute__((visibility("default")))
#else
#define VELLUM_EXPORT
#endif
#endif

/* The largest text, with its terminating zero, that a query writes into
   one caller buffer (rule 3). */
#define VELLUM_TEXT_BUFFER_SIZE 4096

#ifdef __cplusplus
extern "C" {
#endif

/* ---- callbacks ----------------------------------------------------------- */

/* The item about to be examined: a file path, a registry path, a cookie. */
typedef void(VELLUM_CALL* VellumScanningEvent)(BSTR item);
/* A detection: its discovery code (VELLUM_FOUND_*) and the detected item. */
typedef void(VELLUM_CALL* VellumDiscoveryEvent)(vellum_long* code, BSTR item);
/* VELLUM_STATUS_LOAD_STARTED when a load starts; VELLUM_STATUS_ENDED when a
   load has ended successfully (not in load mode 99) and when a scan ends. */
typedef void(VELLUM_CALL* VellumStatusEvent)(vellum_long* code);

/* ---- the state word and the codes ---------------------------------------- */

/* Engine states (what IsIdle waits for). */
#define VELLUM_STATE_CREATED 0      /* no data folder */
#define VELLUM_STATE_FOLDER_SET 1   /* no definitions loaded */
#define VELLUM_STATE_BUSY 2         /* a load or a scan runs */
#define VELLUM_STATE_READY 3        /* a load has ended; nothing runs */
#define VELLUM_STATE_DELTA_FAILED 4 /* a load goes on after a failed delta */

/* Status event codes. */
#define VELLUM_STATUS_ENDED 2
#define VELLUM_STATUS_LOAD_STARTED 3

/* Discovery codes (the kind of the detected object). */
#define VELLUM_FOUND_FILE_BY_DIGEST 0
#define VELLUM_FOUND_FILE_BY_RULE 1
#define VELLUM_FOUND_PROCESS 2
#define VELLUM_FOUND_STARTUP_VALUE 3
#define VELLUM_FOUND_REGISTRY_KEY 4
#define VELLUM_FOUND_CLASS_KEY 5
#define VELLUM_FOUND_UNINSTALL_ENTRY 6
#define VELLUM_FOUND_COOKIE 7
#define VELLUM_FOUND_REGISTRY_VALUE 8

/* Life cycle: CreateScanEngine, DisposeScanEngine, LoadDat, UnloadDat. */
#define VELLUM_OK 0
#define VELLUM_ENGINE_EXISTS 1       /* CreateScanEngine: one exists already */
#define VELLUM_NO_ENGINE 1           /* DisposeScanEngine without an engine */
#define VELLUM_LOAD_REFUSED 1        /* LoadDat: the state is not 1 */
#define VELLUM_LOAD_NO_ENGINE 3      /* LoadDat, UnloadDat without an engine */
#define VELLUM_LOAD_NO_THREAD 5      /* LoadDat: the loader thread could not start */
/* LoadDat, UnloadDat, DisposeScanEngine called from inside a callback of the
   engine's own worker thread: waiting for that worker would never end. */
#define VELLUM_CALLED_FROM_WORKER 6

/* Scans: ScanRegistry, ScanDirectory, ScanMemory, ScanCookies. */
#define VELLUM_SCAN_STARTED 0
#define VELLUM_SCAN_NO_ENGINE 3      /* also ScanDirectory with a null folder */
#define VELLUM_SCAN_NOT_READY 4      /* not ready, or a required table missing */
#define VELLUM_SCAN_NO_THREAD 5      /* the worker thread could not start */

/* SetScanThreads. */
#define VELLUM_THREADS_OK 0
#define VELLUM_THREADS_REFUSED 1     /* fewer than one thread */
#define VELLUM_THREADS_NO_ENGINE 3

/* SetDigestCache. */
#define VELLUM_CACHE_OK 0
#define VELLUM_CACHE_REFUSED 1       /* neither 0 nor 1 */
#define VELLUM_CACHE_NO_ENGINE 3

/* Checks: FileCheck, FileCheckMem, FileCheckProcess, RegistryCheck. */
#define VELLUM_CHECK_FOUND 0
#define VELLUM_CHECK_NOT_FOUND 1     /* no match, or a trusted one */
#define VELLUM_CHECK_NO_DIGEST 2     /* the digest could not be computed */
#define VELLUM_CHECK_NULL 3          /* a null path or pointer */
#define VELLUM_CHECK_NOT_READY 4
#define VELLUM_CHECK_NO_ENGINE (-1)

/* Queries and cursors: 0 found or moved, 1 none (also "no engine"). */
#define VELLUM_QUERY_OK 0
#define VELLUM_QUERY_NONE 1
#define VELLUM_CLEAR_NO_ENGINE 4     /* ClearSpywareList without an engine */

/* Remediation: Remove*, Quarantine*, Restore*. Other values are the
   system's error code of a failed file or registry operation. */
#define VELLUM_ACTION_OK 0
#define VELLUM_ACTION_NO_ITEM 2      /* no current detection or a text missing */
#define VELLUM_ACTION_NO_ENGINE 3    /* also a null destination */
#define VELLUM_ACTION_NOT_READY 4
#define VELLUM_ACTION_NO_CIPHER 5    /* no definitions loaded yet */
#define VELLUM_ACTION_NO_QUARANTINE_FILE 6
#define VELLUM_ACTION_MOVED_BACK 9
#define VELLUM_ACTION_NOT_UNREGISTERED 11
/* Quarantine*: the sealed copy could not be written (it cannot be created,
   the disk is full, a read failed). The file was moved back to its place;
   should that fail too, it stays unsealed at the destination; a sealed copy
   that is complete but cannot take the destination's name stays in
   destination + ".ase". The content is never lost. */
#define VELLUM_ACTION_SEAL_FAILED 12
/* Restore*: the quarantine file could not be unsealed to the restore path
   (a read or write failed, it is damaged, the restore path cannot be
   created or, on the older systems, exists). The quarantine file is kept. */
#define VELLUM_ACTION_UNSEAL_FAILED 13
/* RemoveFile, QuarantineFile of the current detection when it is a row of a
   browser's cookie store (VELLUM_FOUND_COOKIE with a data text, see
   ScanCookies): they never move or delete a store whole; nothing changed.
   RemoveCookie deletes the row, QuarantineCookie seals and deletes it (see
   ScanCookies). */
#define VELLUM_ACTION_COOKIE_ROW 50
/* Restore* of a quarantine file of cookie-store rows (see ScanCookies) to a
   restore path that is not the store they came from: nothing changed. */
#define VELLUM_ACTION_NOT_THE_ROWS_STORE 87
/* RemoveCookie, QuarantineCookie and RestoreCookie of a row: the store's
   browser runs on the profile (Firefox holds its lock on the profile's
   .parentlock or has its `lock` link; a Chromium-family browser has its
   SingletonLock link); nothing changed. */
#define VELLUM_ACTION_BROWSER_RUNNING 170

/* Trust: AddTrust, RemoveTrust, RemoveAllTrusts. */
#define VELLUM_TRUST_OK 0
#define VELLUM_TRUST_UNKNOWN 1       /* no loaded threat by that name, or unsaved */
#define VELLUM_TRUST_NONE 2          /* RemoveTrust: nothing is trusted */
#define VELLUM_TRUST_NO_ENGINE 4

/* Control: IsIdle, Pause, Resume, Cancel, GetError. */
#define VELLUM_IDLE 0
#define VELLUM_NOT_IDLE 1
#define VELLUM_CONTROL_REFUSED 1     /* no scan runs, or already (not) paused */
#define VELLUM_CONTROL_NO_ENGINE 4
#define VELLUM_ERROR_NO_ENGINE 50    /* GetError without an engine */
#define VELLUM_LOAD_ERROR_CIPHER 2   /* the definitions cipher failed */
#define VELLUM_LOAD_ERROR_READ 3     /* Vod.DAT missing, unreadable, cut short or
                                        damaged (its check fails) */

/* SCommand. */
#define VELLUM_COMMAND_UNKNOWN (-1)
#define VELLUM_COMMAND_NO_ENGINE (-2)

/* Settings: SetAutoAction without an engine. */
#define VELLUM_SETTINGS_NO_ENGINE 1

/* ---- life cycle ----------------------------------------------------------- */

/* Creates the engine for the data folder (may be null: an empty folder text).
   `ignored` is not used. `priority` 1-6 picks the worker threads' priority
   (lowest .. time critical); `item_delay` is slept in ms after each item. */
VELLUM_EXPORT vellum_long VELLUM_CALL CreateScanEngine(const char* data_folder,
                                                       vellum_long ignored,
                                                       vellum_long priority,
                                                       vellum_long item_delay);
VELLUM_EXPORT vellum_long VELLUM_CALL DisposeScanEngine(void);
/* Starts the definitions load on a worker thread. Load mode 99 reads only
   the header; `cookies` non-zero rebuilds the cookie-folder list. */
VELLUM_EXPORT vellum_long VELLUM_CALL LoadDat(vellum_long load_mode,
                                              vellum_long cookies);
/* Cancels and waits for a running load or scan, then releases the
   definitions (state 1). A FileCheck, FileCheckMem, FileCheckProcess or
   RegistryCheck running on another thread at that moment keeps the
   definitions it started with until it returns: it answers from them, or
   as when the engine is not ready (FileCheck and FileCheckMem 4,
   FileCheckProcess and RegistryCheck 1) when the definitions were unloaded
   or loaded again while it ran. Neither UnloadDat nor LoadDat waits for a
   running check. */
VELLUM_EXPORT vellum_long VELLUM_CALL UnloadDat(void);

/* ---- scans ---------------------------------------------------------------- */

VELLUM_EXPORT vellum_long VELLUM_CALL ScanRegistry(void);
/* Only recurse == 1 walks the subfolders. */
VELLUM_EXPORT vellum_long VELLUM_CALL ScanDirectory(const char* folder,
                                                    vellum_long recurse);
VELLUM_EXPORT vellum_long VELLUM_CALL ScanMemory(vellum_long mode);
/* ScanCookies walks the cookie folders (text cookie files), then, on
   Linux, reads the browsers' cookie stores of the user's home folder
   (Firefox's cookies.sqlite in every profile of profiles.ini; Chromium,
   Google Chrome, Brave, Vivaldi and Microsoft Edge's Cookies of "Default"
   and every profile of Local State, in Network/ and in the profile folder,
   each its own store when both are there; their Snap and Flatpak folders
   too; none of these when VELLUM_WINE_PREFIX makes the machine a Wine
   prefix), and with a Wine prefix the stores of the Windows browsers of its
   users (drive_c/users/USER/AppData: Roaming/Mozilla/Firefox, and the
   Chromium family's Local/.../User Data), never writing to a store nor
   taking a lock its browser would wait on. Each
   row whose host the cookie table names is one VELLUM_FOUND_COOKIE detection:
   location + name is the store's file, and its data text (GetSpywareDataText)
   is BROWSER|PROFILE|HOST|NAME (browser "firefox", "chromium",
   "google-chrome", "brave", "vivaldi" or "microsoft-edge"; the host as the
   store keeps it, a leading "." for a domain cookie; split at the first three
   "|"). A cookie file's detection has an empty data text. A table entry
   holding a "." names a domain and its subdomains; one without names a site
   as cookie files carry it and matches a host that holds it as a whole label
   other than the last. A row's detection is never acted on by the automatic
   action, and RemoveFile and QuarantineFile of it answer
   VELLUM_ACTION_COOKIE_ROW. QuarantineCookie of it seals those rows whole
   into the destination, then deletes them as RemoveCookie does (its codes;
   12 the seal failed; on any failure no file is left and the rows stay).
   Such a quarantine file begins with a header no quarantined file has;
   RestoreCookie (RestoreFile) of it puts the rows back into their store
   only when restore_path is the store's path exactly (else
   VELLUM_ACTION_NOT_THE_ROWS_STORE), refusing with 80 when the store holds
   a row with the same key, and as RemoveCookie refuses; the quarantine file
   is kept on every refusal (docs/detection_forms.md). RemoveCookie of it
   deletes the store's rows of that host and name, and nothing else, in one
   transaction on the store itself, checkpoints its write-ahead log into the
   main file and checks the store's integrity before and after (the
   transaction is rolled back when it fails): 0 done (also when no such row is left); VELLUM_ACTION_BROWSER_RUNNING
   while the browser runs on the profile (for a store of a Wine prefix,
   whose Windows browser leaves no mark a Linux process sees: while a Wine
   server runs for the prefix or a Wine program runs in it, or whether one
   does cannot be told); 32 the store is locked by another
   program (never waited on); 13 not SQLite, damaged, failing its integrity
   check or a layout this version does not know (never written to); 5 a link,
   a FIFO or not writable; 2 the store is gone or the data text is not a row's.
   On every refusal the store is left byte for byte as it was.
   A store that cannot be read (not SQLite, damaged, a layout this version
   does not know, a link or a FIFO, larger than 256 MiB) or a profile path
   that leaves its folder is an unread entry (GetUnreadEntry) "PATH: REASON";
   ScanCookies empties that list when it starts. The Windows DLL reads no
   stores. */
VELLUM_EXPORT vellum_long VELLUM_CALL ScanCookies(void);
/* The threads one ScanDirectory uses: 1 walks strictly sequentially; more
   compute the files' digests on helper threads while the scan keeps its
   order, so events and detections are the same whatever the count. The
   default is the number of processors, at most 16; counts above 64 are
   taken as 64. A change applies from the next scan on. VELLUM_THREADS_OK;
   VELLUM_THREADS_REFUSED (nothing changes) for fewer than 1;
   VELLUM_THREADS_NO_ENGINE without an engine. */
VELLUM_EXPORT vellum_long VELLUM_CALL SetScanThreads(vellum_long threads);
/* The digest cache: with on = 1, ScanDirectory, FileCheck and the module
   checks of ScanMemory and FileCheckProcess keep the digests (MD5, SHA-1,
   SHA-256: those a check made) of each file they read in the file
   "digests.cache" of the data folder, keyed by the
   file's identity and state (device, inode, size, modification and
   status-change times; on Windows volume serial number, file index, size,
   last-write and change times), and read again only the files whose key
   moved. The cache holds digests, never verdicts: the loaded definitions
   judge every file, so results, events and their order are those of a scan
   without it. The file is read at the first check that uses it and written,
   atomically, at the end of each scan and when the engine is disposed of; a
   damaged or foreign file is renamed to "digests.cache.damaged" and the
   scan goes on without it. At most 1,000,000 entries (the least recently
   seen go first); entries not seen for 30 days are dropped. Without a data
   folder nothing is cached. A file whose content can change without moving
   its key is read every time: on Linux a file on any file system but
   ext2/3/4, XFS and Btrfs (tmpfs keeps writes through a shared memory
   mapping from moving any time), and a file any handle holds open for
   writing or mapped for writing, before or after it is read. To tell that,
   the engine takes a read lease on the file and drops it at once (a file
   the process does not own needs root, else it is read every time): a
   program opening the file for writing in that instant waits for the
   release, and the system signals the breaking of the lease to the host
   process with SIGURG, ignored unless the host handles it. on = 0 (the
   default) reads every file; a change applies to the checks that start
   after it. VELLUM_CACHE_OK;
   VELLUM_CACHE_REFUSED (nothing changes) for any other value;
   VELLUM_CACHE_NO_ENGINE without an engine. */
VELLUM_EXPORT vellum_long VELLUM_CALL SetDigestCache(vellum_long on);

/* ---- what a directory scan leaves out -------------------------------------- */

/* SetScanFilter(setting, value) sets one part of what the ScanDirectory
   calls that follow leave out; a scan that runs goes on with what it started
   with. The engine keeps copies of the texts, matches the patterns itself
   (so both products leave out the same entries) and asks nothing of the
   host per file. With no filter set, a scan is as it always was.

   A folder left out is never opened or listed: no event, no check, nothing
   counted as unread. A file left out is never opened: no event, no check.

   - VELLUM_FILTER_CLEAR: drops every setting (value is not read).
   - VELLUM_FILTER_EXCLUDE_FILE: adds a pattern of files to leave out,
     matched against each file's name and its path below the scanned folder.
     A pattern ending in a separator is refused (it names folders).
   - VELLUM_FILTER_EXCLUDE_FOLDER: adds a pattern of folders to leave out,
     matched against each subfolder's name and its path below the scanned
     folder (a trailing separator is dropped). The scanned folder itself is
     never left out.
   - VELLUM_FILTER_LARGEST_FILE: value is a decimal count of bytes; a file
     of more bytes is left out (one of exactly that size is scanned); its
     size comes from the listing or a status call, never from opening it.
     A null value removes the limit.
   - VELLUM_FILTER_ONE_FILE_SYSTEM: "1" leaves out the folders on another
     volume than the scanned folder (another mounted file system: the device
     number on POSIX, the volume serial number on Windows); "0" or null does
     not.

   Patterns: "*" any run of characters within one path component, "?" any
   one character, "[abc]", "[a-z]", "[!abc]" (or "[^abc]") one character of
   a set or outside it; anything else stands for itself, letter case
   included. A pattern with a "/" (on Windows "" too) is matched component
   by component against the path below the scanned folder, whose components
   are joined with "/" on every system ("*" never crosses one); a leading
   "/" ties a pattern to the scanned folder ("/cache" is only the top
   folder "cache"), a trailing one is dropped. There is no escape character: "[*]" is a star. At most
   VELLUM_FILTER_PATTERNS_KEPT patterns of each kind, each at most
   VELLUM_FILTER_PATTERN_MAX bytes.

   VELLUM_FILTER_OK; VELLUM_FILTER_REFUSED, nothing changed, for an unknown
   setting, a null, empty or malformed pattern (a "[" without "]", "a//b"),
   or a value that is not a count of bytes, "0" or "1";
   VELLUM_FILTER_FULL, nothing changed, when a kind holds its most patterns
   already (or memory ran out); VELLUM_FILTER_NO_ENGINE without an engine. Any state. */
#define VELLUM_FILTER_CLEAR 0
#define VELLUM_FILTER_EXCLUDE_FILE 1
#define VELLUM_FILTER_EXCLUDE_FOLDER 2
#define VELLUM_FILTER_LARGEST_FILE 3
#define VELLUM_FILTER_ONE_FILE_SYSTEM 4
#define VELLUM_FILTER_OK 0
#define VELLUM_FILTER_REFUSED 1
#define VELLUM_FILTER_FULL 2
#define VELLUM_FILTER_NO_ENGINE 3
#define VELLUM_FILTER_PATTERNS_KEPT 256
#define VELLUM_FILTER_PATTERN_MAX 1024
VELLUM_EXPORT vellum_long VELLUM_CALL SetScanFilter(vellum_long setting,
                                                    const char* value);

/* ---- what a directory or memory scan could not read ---------------------- */

/* The entries of the last ScanDirectory, ScanMemory or ScanRegistry that
   could not be read, so that a scan that missed part of its tree, a running
   program or part of the registry does not pass for a clean one: folders
   that could not be opened or listed (the scan folder included; a subfolder
   gone since its folder was listed is not counted) and files that had to be
   digested but could not be opened or read; after ScanMemory, the running
   processes that could not be opened or listed (another user's, a protected
   one), each as the text "process ID (NAME)" with the process number in
   decimal and the name the system gives its program (Linux: the kernel's
   name of the process; Windows: its executable's file name), or "process
   ID" where the system cannot tell one. A process that ended during the
   scan is not counted, nor one that runs no program file. After
   ScanRegistry, the parts of the registry that could not be read: on Linux,
   a registry file left out (its path: not a regular file, unreadable, over
   256 MiB, not a registry text) and each line of one that was skipped
   ("PATH:LINE", 1 the first line); under Windows the system reads its own
   registry and the list stays empty. After ScanCookies, the browser cookie
   stores that could not be read, each as "PATH: REASON" (see ScanCookies).
   ScanDirectory, ScanMemory, ScanRegistry and ScanCookies empty the list
   when they start. The count goes on past the VELLUM_UNREAD_PATHS_KEPT first entries,
   whose texts are kept.

   GetUnreadEntry(index, path, length):
   - path null: *length receives the number of entries counted (at most
     2147483647); VELLUM_QUERY_OK. VELLUM_QUERY_NONE when length is null too.
   - otherwise: the full path of the index-th entry (0 the first) is copied
     into path with its terminating zero, its length without the terminator
     into *length (skipped when length is null); VELLUM_QUERY_OK. A buffer of
     VELLUM_UNREAD_PATH_MAX bytes is always enough: a longer path is cut to
     VELLUM_UNREAD_PATH_MAX - 1 bytes, at a UTF-8 character boundary.
     VELLUM_QUERY_NONE, and nothing written, for a negative index or one past
     the paths kept.
   - without an engine: VELLUM_QUERY_NONE, nothing written.
   It answers in any state; during a scan, with what that scan counted so
   far. */
#define VELLUM_UNREAD_PATH_MAX 4096
#define VELLUM_UNREAD_PATHS_KEPT 1000
VELLUM_EXPORT vellum_long VELLUM_CALL GetUnreadEntry(vellum_long index,
                                                     char* path,
                                                     vellum_long* length);

/* The links to folders the last ScanDirectory did not enter (symbolic
   links and junctions are never followed, so that a link cycle cannot hold
   a scan), so that a host can tell what a scan left out: with recursion on,
   each subfolder entry of a walked folder that is such a link, by its full
   path, in walk order; one the scan filter leaves out is not counted. A
   link to a file is scanned as a file and not counted. Kept, counted and
   read as the unread entries are: ScanDirectory empties the list when it
   starts, the first VELLUM_UNREAD_PATHS_KEPT paths are kept, and
   GetSkippedLink(index, path, length) answers as GetUnreadEntry does. */
VELLUM_EXPORT vellum_long VELLUM_CALL GetSkippedLink(vellum_long index,
                                                     char* path,
                                                     vellum_long* length);

/* ---- checks --------------------------------------------------------------- */

/* Besides the MD5 test of listed extensions, FileCheck (and every scan of
   files) judges a file of any name and extension by the definitions'
   FileMD5, FileSHA1 and FileSHA256 records when its size is in the digest
   window and a record takes that size; a match is a digest match (code 0,
   detection kind 0). FileCheckMem judges the bytes by those records as
   well, with their size rule but no window. */
VELLUM_EXPORT vellum_long VELLUM_CALL FileCheck(vellum_long clear,
                                                const char* path,
                                                vellum_long size);
VELLUM_EXPORT vellum_long VELLUM_CALL FileCheckMem(const void* bytes,
                                                   vellum_long length);
VELLUM_EXPORT vellum_long VELLUM_CALL FileCheckProcess(vellum_long clear,
                                                       const char* executable);
VELLUM_EXPORT vellum_long VELLUM_CALL RegistryCheck(const char* root_text,
                                                    const char* key_path,
                                                    const char* value_name);

/* ---- detections ----------------------------------------------------------- */

VELLUM_EXPORT vellum_long VELLUM_CALL GetSpywareFirst(void);
VELLUM_EXPORT vellum_long VELLUM_CALL GetSpywareNext(void);
VELLUM_EXPORT vellum_long VELLUM_CALL GetSpywareByID(vellum_long id);
VELLUM_EXPORT vellum_long VELLUM_CALL GetSpywareDetected(void);
VELLUM_EXPORT vellum_long VELLUM_CALL ClearSpywareList(void);
/* The current detection: its id, its object kind (0 file by digest, 1 file
   by rule, 2 process module, 3 start-up value, 4 registry key, 5
   class-identifier key, 6 uninstall entry, 7 cookie, 8 registry value), its
   name, its location and its threat names joined with ",". For files (kinds
   0, 1, 2) and cookies (7) location + name is the file: the location is the
   folder with its separator at the end, and both keep the case of the path
   or of the folder listing. For registry traces the location is the root
   text ("80000002"), the name the key path K, or K "|" the value name for
   start-up values and registry values. docs/detection_forms.md gives every
   kind's texts. */
VELLUM_EXPORT vellum_long VELLUM_CALL GetSpywareObject(
    vellum_long* id, vellum_long* kind, vellum_long* name_length,
    vellum_long* location_length, vellum_long* threats_length, char* name,
    char* location, char* threats);
/* The current detection's data text: for a process detection (kind 2) the
   process number in decimal, for the registry kinds the value text, for a
   file matched by a rule its upper-case file name, empty for a file matched
   by its digest. It is copied with its terminating zero into buffer, cut to
   VELLUM_TEXT_BUFFER_SIZE bytes at a character boundary, and its length
   without the terminator into *length (skipped when length is null);
   VELLUM_QUERY_OK. VELLUM_QUERY_NONE, and nothing written, without an
   engine, outside state 3, without a current detection or with a null
   buffer. */
VELLUM_EXPORT vellum_long VELLUM_CALL GetSpywareDataText(vellum_long* length,
                                                         char* buffer);
VELLUM_EXPORT vellum_long VELLUM_CALL GetSpywareData(
    const char* threat, vellum_long* data_length, vellum_long* code_length,
    vellum_long* info_length, char* data, char* code, char* info);
VELLUM_EXPORT vellum_long VELLUM_CALL GetSpywareDataEx(
    const char* threat, vellum_long* data_length, vellum_long* kind_length,
    vellum_long* categories_length, char* data, char* kind, char* categories);
VELLUM_EXPORT vellum_long VELLUM_CALL GetSpywareDataW(const char* threat,
                                                      BSTR* data, BSTR* code,
                                                      BSTR* info);
VELLUM_EXPORT vellum_long VELLUM_CALL GetSpywareInfo(
    const char* threat, vellum_long* data_length, vellum_long* code_length,
    vellum_long* info_length, char* data, char* code, char* info);
VELLUM_EXPORT vellum_long VELLUM_CALL GetSpywareInfoEx(
    const char* threat, vellum_long* data_length, vellum_long* kind_length,
    vellum_long* categories_length, char* data, char* kind, char* categories);
/* Seconds since 1970-01-01 UTC of the current detection. */
VELLUM_EXPORT vellum_long VELLUM_CALL GetSpywareDiscoveryTimeT(void);
/* Local time: month 0-11, day 1-31, years since 1900, hour, minute, second. */
VELLUM_EXPORT vellum_long VELLUM_CALL GetSpywareDiscoveryTime(
    vellum_long* month, vellum_long* day, vellum_long* year,
    vellum_long* hour, vellum_long* minute, vellum_long* second);
/* 0 none, 1 quarantined automatically, 2 removed automatically. */
VELLUM_EXPORT vellum_long VELLUM_CALL GetSpywareAutoStatus(vellum_long* status);
VELLUM_EXPORT vellum_long VELLUM_CALL SaveSpywareList(const char* path);
VELLUM_EXPORT vellum_long VELLUM_CALL LoadSpywareList(const char* path);

/* ---- definition-table cursors --------------------------------------------- */

VELLUM_EXPORT vellum_long VELLUM_CALL GetRIPRangeFirst(vellum_long* length,
                                                       char* buffer);
VELLUM_EXPORT vellum_long VELLUM_CALL GetRIPRangeNext(vellum_long* length,
                                                      char* buffer);
VELLUM_EXPORT vellum_long VELLUM_CALL GetRZoneFirst(vellum_long* length,
                                                    char* buffer);
VELLUM_EXPORT vellum_long VELLUM_CALL GetRZoneNext(vellum_long* length,
                                                   char* buffer);
VELLUM_EXPORT vellum_long VELLUM_CALL GetVariantFirst(vellum_long* length,
                                                      char* buffer);
VELLUM_EXPORT vellum_long VELLUM_CALL GetVariantNext(vellum_long* length,
                                                     char* buffer);
VELLUM_EXPORT vellum_long VELLUM_CALL GetActiveXFirst(vellum_long* threats_length,
                                                      char* threats,
                                                      vellum_long* name_length,
                                                      char* name);
VELLUM_EXPORT vellum_long VELLUM_CALL GetActiveXNext(vellum_long* threats_length,
                                                     char* threats,
                                                     vellum_long* name_length,
                                                     char* name);

/* ---- remediation ---------------------------------------------------------- */

VELLUM_EXPORT vellum_long VELLUM_CALL RemoveFile(void);
/* QuarantineFile refuses first with VELLUM_ACTION_NOT_READY outside state 3,
   then with VELLUM_ACTION_NO_ENGINE for a null destination, doing nothing:
   QuarantineFile(NULL) tells a host at once whether the engine is ready,
   without IsIdle's pause (the vellum command waits so after a status
   event). */
VELLUM_EXPORT vellum_long VELLUM_CALL QuarantineFile(const char* destination);
/* RestoreFile and RestoreCookie are one entry. */
VELLUM_EXPORT vellum_long VELLUM_CALL RestoreFile(const char* quarantine_path,
                                                  const char* restore_path);
VELLUM_EXPORT vellum_long VELLUM_CALL RestoreCookie(const char* quarantine_path,
                                                    const char* restore_path);
VELLUM_EXPORT vellum_long VELLUM_CALL RemoveCookie(void);
VELLUM_EXPORT vellum_long VELLUM_CALL QuarantineCookie(const char* destination);
/* RemoveRegistry answers 0 for a value whatever its deletion did, except
   when the registry refused the change as a whole and changed nothing: 170
   (busy: on Linux a Wine prefix's server runs, or cannot be told from none,
   or another program wrote the registry file meanwhile), 13 (a registry
   file that cannot be read, or in a Wine prefix one that was not read whole:
   ScanRegistry lists it among the unread entries; it is never written
   over), 5 (access denied; on Linux also a registry file that is a symbolic
   link, never replaced). The registry actions answer the same codes for the
   same refusals. In the emulated registry a change to a root whose file was
   not read whole goes ahead, and the damaged file is kept beside it as
   FILE.damaged-N. */
VELLUM_EXPORT vellum_long VELLUM_CALL RemoveRegistry(void);
/* QuarantineRegistry writes each record with a digest of it; a value's
   record goes after what the file holds through a new copy renamed over it.
   A quarantine file that cannot be created or written answers the system's
   error code (3 when its folder is missing), not 0, and a path that is not
   a regular file (a named pipe, a folder) is refused with 5 at once; the key
   or value stays in the registry. */
VELLUM_EXPORT vellum_long VELLUM_CALL QuarantineRegistry(const char* quarantine_path);
/* RestoreRegistry takes the root from the record's trailer and answers 2 for
   a record whose value text names another root, or a start-up value whose
   key is gone (it is not created again); 13 when the digest does not match
   (the file was damaged or edited). A whole key that the system reports
   restored but that holds nothing afterwards (Wine's RegRestoreKeyA restores
   nothing) answers 1016 (ERROR_REGISTRY_IO_FAILED), and no key that the
   restore created is left behind. The file is kept in each of these. Files
   without a digest still restore. docs/detection_forms.md. */
VELLUM_EXPORT vellum_long VELLUM_CALL RestoreRegistry(const char* quarantine_path);
VELLUM_EXPORT vellum_long VELLUM_CALL RemoveMemory(void);
VELLUM_EXPORT vellum_long VELLUM_CALL QuarantineMemory(const char* destination);
VELLUM_EXPORT vellum_long VELLUM_CALL RestoreMemory(const char* quarantine_path,
                                                    const char* restore_path);

/* ---- trust ---------------------------------------------------------------- */

VELLUM_EXPORT vellum_long VELLUM_CALL AddTrust(const char* threat);
VELLUM_EXPORT vellum_long VELLUM_CALL RemoveTrust(const char* threat);
VELLUM_EXPORT vellum_long VELLUM_CALL RemoveAllTrusts(void);
VELLUM_EXPORT vellum_long VELLUM_CALL GetTrustedFirst(vellum_long* length,
                                                      char* buffer);
VELLUM_EXPORT vellum_long VELLUM_CALL GetTrustedNext(vellum_long* length,
                                                     char* buffer);

/* ---- control -------------------------------------------------------------- */

/* VELLUM_IDLE in state 3, after a pause of 55 ms so that a loop polling it
   does not spin; VELLUM_NOT_IDLE at once in every other state. A host that
   would not wait so long waits for the status event VELLUM_STATUS_ENDED
   instead: a load sets state 3 before it, a scan right after it returns
   (QuarantineFile above tells when); a failed load raises none. */
VELLUM_EXPORT vellum_long VELLUM_CALL IsIdle(void);
VELLUM_EXPORT vellum_long VELLUM_CALL GetError(void);
/* A pause belongs to one scan: it is cleared when a scan starts and when it
   ends (a paused scan that is cancelled leaves no pause for the next), and
   Pause and Resume answer 1 while no scan runs. */
VELLUM_EXPORT vellum_long VELLUM_CALL Pause(void);
VELLUM_EXPORT vellum_long VELLUM_CALL Resume(void);
VELLUM_EXPORT vellum_long VELLUM_CALL Cancel(void);
/* "VERSION" (buffer of 10 bytes, no engine needed), "DEFVERSION" (14 bytes),
   "DEFDATE" (10 bytes); longer texts are cut to fit those buffers.
   "BYTESREAD" (21 bytes): in decimal, the bytes the engine has read from
   files to take their digests since CreateScanEngine: the files of a
   scan or check whose size and extension qualify for the digest test or
   whose size a file digest record takes, the
   modules of the memory scan, each as far as it was read, and the browser
   cookie stores the cookie scan read (each with its write-ahead log and
   rollback journal; POSIX, where stores are read). A digest that
   the digest cache (or the memory scan's own) gave reads nothing and adds
   nothing; FileCheckMem reads no file. Any state, during a scan too: a
   host takes the difference across a scan for the bytes it read. An engine
   older than this command answers -1.
   "REGISTRYUNREAD" (VELLUM_TEXT_BUFFER_SIZE bytes): the path of the first
   file of the engine's registry that it could not read at all (not a
   regular file, unreadable, too large, not a registry text), so that a
   host can tell a damaged registry from a clean one (a registry scan reads
   nothing of such a file and lists it among the unread entries, and
   changes to its root are refused); "" when every file was read, even in
   part, and always on Windows. On Linux the files are a Wine prefix's
   (VELLUM_WINE_PREFIX) system.reg, user.reg and userdef.reg, read again
   when they changed; a missing file is not counted. Both -2 without an
   engine.
   "LOCALLAYER" (10 bytes): what the last full LoadDat did with the local
   layer of imported indicators, the file Local.DAT beside Vod.DAT (a full
   definitions file whose threat ids lie in 49152-65535): "none" when there
   is none, "loaded" when it was merged into the definitions, "refused"
   when it is damaged or cut short and was left out. A refused layer does
   not fail the load: Vod.DAT and its deltas load, the error word stays 0,
   and only this answer tells the host. -2 without an engine.
   Loads also drop every record of Vod.DAT and its delta files whose threat
   id lies in 49152-65535, the local layer's range, and every record of
   Local.DAT whose id lies below it; deltas apply to Vod.DAT alone, and the
   rewrite of Vod.DAT after deltas never takes in the local layer. */
VELLUM_EXPORT vellum_long VELLUM_CALL SCommand(const char* command,
                                               vellum_long* length,
                                               char* buffer);

VELLUM_EXPORT void VELLUM_CALL RegisterStatusEvent(VellumStatusEvent callback);
VELLUM_EXPORT void VELLUM_CALL UnRegisterStatusEvent(void);
VELLUM_EXPORT void VELLUM_CALL RegisterScanningEvent(VellumScanningEvent callback);
VELLUM_EXPORT void VELLUM_CALL UnRegisterScanningEvent(void);
VELLUM_EXPORT void VELLUM_CALL RegisterDiscoveryEvent(VellumDiscoveryEvent callback);
VELLUM_EXPORT void VELLUM_CALL UnRegisterDiscoveryEvent(void);

/* ---- automatic actions ---------------------------------------------------- */

/* Always 1. */
VELLUM_EXPORT vellum_long VELLUM_CALL AutoRestore(void);
/* The five texts come back as new BSTRs owned by the caller. */
VELLUM_EXPORT vellum_long VELLUM_CALL GetAutoAction(
    vellum_long* auto_start, vellum_long* action, vellum_long* reload,
    unsigned short** prefix, unsigned short** startup_folder,
    unsigned short** quarantine_folder, unsigned short** fourth_text,
    unsigned short** key_text);
/* With an empty quarantine folder, automatic quarantine files go to the
   data folder's own "quarantine" folder, created when missing; a folder the
   host names is used as it is and must exist. */
VELLUM_EXPORT vellum_long VELLUM_CALL SetAutoAction(
    vellum_long auto_start, vellum_long action, vellum_long reload,
    char* prefix, char* startup_folder, char* quarantine_folder,
    char* fourth_text, char* key_text);

#if !defined(_WIN32)
/* The system string functions that Linux lacks: a 4-byte byte-length
   prefix, UTF-16 code units, a 2-byte terminator. */
VELLUM_EXPORT BSTR SysAllocStringLen(const OLECHAR* text, unsigned int length);
VELLUM_EXPORT void SysFreeString(BSTR text);
VELLUM_EXPORT unsigned int SysStringLen(BSTR text);
#endif

#ifdef __cplusplus
}
#endif

#endif /* VELLUM_VELLUM_H_ */

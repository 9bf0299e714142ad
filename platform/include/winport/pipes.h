// Files as far as named pipes go: the client and server calls of byte-mode
// named pipes, and overlapped I/O on them.
//
// On Linux the pipe \\.\pipe\NAME (prefix in any case) is the Unix-domain
// stream socket named NAME in ASCII lower case (pipe names ignore case) in the
// folder $WINPORT_PIPE_DIR, or when that is unset or empty in the user's own
// folder: $XDG_RUNTIME_DIR/winport when XDG_RUNTIME_DIR is absolute, else
// /tmp/winport-<uid>; that is created with mode 0700 and refused
// (ERROR_ACCESS_DENIED, with one debug line) unless it is a directory owned by
// the user with no access for group or others. A NAME that is empty, is "." or
// "..", or contains '/' is invalid (ERROR_INVALID_NAME). Other programs that
// serve or open these pipes use the same rule.
//
// As a named pipe's default access list does, a client accepts only a server
// of its own user or root, and a server only clients of its own user
// (ERROR_ACCESS_DENIED otherwise). CreateNamedPipeW replaces a stale socket but
// nothing else at the socket's path.
#pragma once

#include "winport/errors.h"
#include "winport/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _OVERLAPPED {
    ULONG_PTR Internal;      // status of the operation; STATUS_PENDING (0x103) while it runs
    ULONG_PTR InternalHigh;  // bytes transferred
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        };
        PVOID Pointer;
    };
    HANDLE hEvent;  // manual-reset event set when the operation completes; required here
} OVERLAPPED, *LPOVERLAPPED;

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define OPEN_EXISTING 3u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u

#define PIPE_ACCESS_INBOUND 0x00000001u
#define PIPE_ACCESS_OUTBOUND 0x00000002u
#define PIPE_ACCESS_DUPLEX 0x00000003u
#define PIPE_TYPE_BYTE 0x00000000u
#define PIPE_READMODE_BYTE 0x00000000u
#define PIPE_WAIT 0x00000000u
#define PIPE_UNLIMITED_INSTANCES 255u
#define NMPWAIT_USE_DEFAULT_WAIT 0x00000000u
#define NMPWAIT_WAIT_FOREVER 0xFFFFFFFFu

// Opens the client end of a pipe; names that are no pipe give ERROR_FILE_NOT_FOUND.
HANDLE CreateFileW(LPCWSTR name, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
// TRUE when the pipe exists. A busy server shows only as ERROR_PIPE_BUSY from CreateFileW.
BOOL WaitNamedPipeW(LPCWSTR name, DWORD timeoutMs);
// Byte read mode and blocking wait mode (0) are the only modes.
BOOL SetNamedPipeHandleState(HANDLE pipe, LPDWORD mode, LPDWORD maxCollectionCount, LPDWORD collectDataTimeout);

// One read and one write may be outstanding per handle (another gives ERROR_BUSY).
// A write completes only when every byte has been handed to the peer.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped);
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait);
// Written bytes already survive the writer's close, so there is nothing to wait for.
BOOL FlushFileBuffers(HANDLE file);

// Instances of one name share one listening socket: created with the first,
// removed with the last.
HANDLE CreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outBufferSize,
                        DWORD inBufferSize, DWORD defaultTimeoutMs, LPSECURITY_ATTRIBUTES attributes);
BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped);
// Server ends only; the client then reads end of pipe (ERROR_BROKEN_PIPE).
BOOL DisconnectNamedPipe(HANDLE pipe);

#ifdef __cplusplus
}
#endif

// Who runs the process and on which machine, Win32-shaped: the user's name,
// the user principal name (only where one is configured, as on a machine that
// is part of a domain), the computer name and the workstation user's logon
// domain.
//
// Each answer comes from the process's user and host unless the environment
// names it (a test, or a machine that wants other names):
//   QZX_USER_NAME        the user name
//   QZX_USER_PRINCIPAL   the user principal name (none when unset or empty)
//   QZX_COMPUTER_NAME    the computer name
//   QZX_LOGON_DOMAIN     the logon domain (default: the computer name, as on a
//                        machine outside a domain); set but empty, the
//                        workstation query fails
// The variables are read anew on each call.
#pragma once

#include "platform/win32.h"

using NET_API_STATUS = DWORD;
using BOOLEAN = unsigned char;

inline constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
inline constexpr DWORD ERROR_INVALID_LEVEL = 124;
inline constexpr DWORD ERROR_NONE_MAPPED = 1332;
inline constexpr DWORD ERROR_NO_SUCH_LOGON_SESSION = 1312;
inline constexpr DWORD NERR_Success = 0;
// The most characters of a computer name (the host name's first label,
// upper case, cut to this length).
inline constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;

enum EXTENDED_NAME_FORMAT {
    NameUnknown = 0,
    NameFullyQualifiedDN = 1,
    NameSamCompatible = 2,
    NameDisplay = 3,
    NameUniqueId = 6,
    NameCanonical = 7,
    NameUserPrincipal = 8,
};

// *size: characters of the buffer, terminator included. On success the
// characters written with the terminator; a short buffer gets nothing,
// ERROR_INSUFFICIENT_BUFFER and the size needed.
BOOL GetUserNameW(LPWSTR buffer, DWORD* size);
// NameUserPrincipal only (others: ERROR_NOT_SUPPORTED). On success *size is
// the characters without the terminator; a short buffer gives ERROR_MORE_DATA
// and the size needed with it; no principal name: ERROR_NONE_MAPPED.
BOOLEAN GetUserNameExW(EXTENDED_NAME_FORMAT format, LPWSTR buffer, ULONG* size);
// On success *size is the characters without the terminator; a short buffer
// gives ERROR_BUFFER_OVERFLOW and the size needed with it.
BOOL GetComputerNameW(LPWSTR buffer, DWORD* size);

struct WKSTA_USER_INFO_1 {
    LPWSTR wkui1_username;
    LPWSTR wkui1_logon_domain;
    LPWSTR wkui1_oth_domains;
    LPWSTR wkui1_logon_server;
};

// Level 1 only (others: ERROR_INVALID_LEVEL); reserved must be null. The
// answer is one block freed with NetApiBufferFree.
NET_API_STATUS NetWkstaUserGetInfo(LPWSTR reserved, DWORD level, BYTE** buffer);
NET_API_STATUS NetApiBufferFree(void* buffer);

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
//   QZX_USER_SID         the account of the process's token, as a SID text
//                        ("S-1-5-18"); default: the effective user, root as
//                        the local system account S-1-5-18, any other user
//                        as S-1-22-1-<uid>
// The variables are read anew on each call.
#pragma once

#include <string>

#include "platform/base/win32.h"

using NET_API_STATUS = DWORD;
using BOOLEAN = unsigned char;

inline constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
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

// The account of the process: its token, the token's user SID and the
// account's name. Tokens are handles, closed with CloseHandle.

inline constexpr DWORD TOKEN_QUERY = 0x0008;

enum TOKEN_INFORMATION_CLASS { TokenUser = 1 };

enum SID_NAME_USE { SidTypeUser = 1, SidTypeDomain = 3, SidTypeWellKnownGroup = 5 };

struct SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
};

// The variable-length security identifier: revision 1, the count of
// sub-authorities, the 48-bit authority (big-endian) and the sub-authorities.
struct SID {
    BYTE Revision;
    BYTE SubAuthorityCount;
    SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
    DWORD SubAuthority[1];
};
using PSID = void*;

struct SID_AND_ATTRIBUTES {
    PSID Sid;
    DWORD Attributes;
};

struct TOKEN_USER {
    SID_AND_ATTRIBUTES User;
};

// The pseudo handle of the calling process (not closed).
HANDLE GetCurrentProcess();
// Only the calling process's token can be opened.
BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, HANDLE* token);
// TokenUser only (others: ERROR_INVALID_PARAMETER): a TOKEN_USER whose SID
// lies in the same buffer. A short buffer gives ERROR_INSUFFICIENT_BUFFER and
// the bytes needed in *returnLength.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, LPVOID info,
                         DWORD infoLength, DWORD* returnLength);
// The account's name and domain (sizes in characters, terminators included on
// the way in, excluded on success; a short buffer gives
// ERROR_INSUFFICIENT_BUFFER and both sizes needed, terminators included).
// S-1-5-18 is SYSTEM of NT AUTHORITY; S-1-22-1-<uid> is the user's login name
// (its number when it has none) of the computer. Other SIDs: ERROR_NONE_MAPPED.
// systemName must be null (this computer).
BOOL LookupAccountSidW(LPCWSTR systemName, PSID sid, LPWSTR name, DWORD* nameChars, LPWSTR domain,
                       DWORD* domainChars, SID_NAME_USE* use);

inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_WORLD_SID_AUTHORITY = {{0, 0, 0, 0, 0, 1}};
inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_NT_AUTHORITY = {{0, 0, 0, 0, 0, 5}};
inline constexpr DWORD SECURITY_BUILTIN_DOMAIN_RID = 32;
inline constexpr DWORD DOMAIN_ALIAS_RID_ADMINS = 544;
inline constexpr DWORD DOMAIN_ALIAS_RID_USERS = 545;

// A SID of the authority and count (1 to 8) sub-authorities, freed with
// FreeSid.
BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority, BYTE subAuthorityCount,
                              DWORD sub0, DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4,
                              DWORD sub5, DWORD sub6, DWORD sub7, PSID* sid);
void* FreeSid(PSID sid);

// Whether the token's account is the SID or one of the groups it belongs to
// (token null: the process's own). Every account is in Everyone (S-1-1-0),
// Authenticated Users (S-1-5-11) and Users (S-1-5-32-545); the local system
// account also in Administrators (S-1-5-32-544). The environment variable
// QZX_USER_GROUPS, when set, lists the groups instead of Users and
// Administrators (SID texts separated by commas), read anew on each call.
BOOL CheckTokenMembership(HANDLE token, PSID sid, BOOL* isMember);

namespace platform {

// The SID's text form ("S-1-5-18"); empty for a malformed SID.
std::u16string SidToText(const SID* sid);

// The computer's name, as GetComputerNameW gives it.
std::u16string ComputerName();

}  // namespace platform

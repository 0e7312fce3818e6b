#pragma once
// The kinds of mail_sync's failures that callers decide on; a caller compares `error.kind()` with their
// addresses, never the texts. context() keeps a kind, so it survives every layer that adds its own message.

#include "base/error.hpp"

namespace mail_sync {

// The server refused the sign-in (IMAP LOGIN answered NO or BAD, SMTP authentication denied): the same
// credentials will be refused again.
inline constexpr base::ErrorKind kAuthFailure{"AuthFailure"};
// The failure concerns one message (gone from the server or the archive, changed since the caller read it):
// it says nothing about whether the next operation on the same account can succeed.
inline constexpr base::ErrorKind kMessageFailure{"MessageFailure"};
// The failure concerns one folder and goes once the folder is synchronised again (its UIDVALIDITY changed,
// it is no longer archived, a message is not in it); the account itself is reachable.
inline constexpr base::ErrorKind kFolderFailure{"FolderFailure"};

}  // namespace mail_sync

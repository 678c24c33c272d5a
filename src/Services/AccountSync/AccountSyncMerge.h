#pragma once

#include "Services/AccountSync/AccountSyncPayload.h"

#include <optional>

// Joins what changed on this device and what changed on the account since both last agreed.
namespace AccountSyncMerge {

// The text appended to the name of the other device's version of an element changed on both sides.
inline constexpr auto conflictSuffix = " (Konflikt)";

// Three-way merge of the local state and the account's, with `base` the payload both last agreed
// on (none when this device never synced with the account). Profiles, snippets and bookmarks are
// joined element by element by `id`: a change or deletion on one side wins over the element left
// unchanged on the other, an element new on either side is kept, and an element changed
// differently on both sides is kept twice, the account's version as a copy (new id) with
// `conflictSuffix` added to its name. An edit wins over a deletion. Without a base, an element on
// both sides takes the account's version. Font and theme take the side that changed them, this
// device's when both did. A part the account's payload leaves out stays as it is here. Lists keep
// the account's order (the copy right after the element), with elements new here at the end. The
// result carries the local payload's schema, time and device.
AccountSyncPayload merge(const std::optional<AccountSyncPayload> &base, const AccountSyncPayload &local,
                         const AccountSyncPayload &remote);

// Whether two payloads carry the same content (time and device aside).
bool sameContent(const AccountSyncPayload &a, const AccountSyncPayload &b);

} // namespace AccountSyncMerge

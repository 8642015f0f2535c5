#pragma once

// The account section's core operations: the sign-in to the maker's AI
// gateway (start, poll, cancel), the sign-out and the account status, each
// answering compact JSON text. The pending sign-ins live in quillon_account's
// flow table; the front end holds only their handles.
//
// Every operation runs on its caller's thread and blocks it for its
// requests: start up to 15 s, poll up to 15 s and 30 s more for the mint,
// sign-out up to 10 s, status up to 15 s. No answer ever holds a key, a
// token or a device code.

#include <cstdint>
#include <string>

#include "ffi_common/ffi_error.h"
#include "foundation/error.h"

namespace torvex::ffi_quillon_account {

// An account error as StateUnavailable with its outer message alone.
ffi::FfiError state_error(const foundation::Error& error);

// Starts a sign-in at the gateway's defaults: {"handle", "user_code",
// "verification_uri", "verification_uri_complete", "interval",
// "expires_in"}.
ffi::FfiResult<std::string> ffi_quillon_signin_start();

// One poll: {"state": "pending", "slow_down", "interval"}, {"state":
// "signed_in", "email", "credits_remaining", "tier", "key_expires_at"} once
// the minted key is stored with the copilot's endpoint and model, {"state":
// "denied"} or {"state": "expired"}. The library's failures come back as
// they are (the flow is already gone then, the key not stored).
ffi::FfiResult<std::string> ffi_quillon_signin_poll(std::uint64_t handle);

// Abandons a pending sign-in; any handle is accepted.
void ffi_quillon_signin_cancel(std::uint64_t handle);

// Revokes a stored gateway key at the gateway (best effort: "revoked" says
// whether it worked), deletes the key and empties the account e-mail:
// {"signed_out": true, "revoked"}. The copilot's endpoint and model stay.
ffi::FfiResult<std::string> ffi_quillon_signout();

// {"signed_in", "key_present", "quillon_mode", "email", "endpoint"} and,
// when signed in, the live "credits_remaining" and "tier", or
// "credits_error" (with "signed_in" false and "stale_key" true when the
// gateway refused the key). Never fails.
std::string ffi_quillon_account_status();

}  // namespace torvex::ffi_quillon_account

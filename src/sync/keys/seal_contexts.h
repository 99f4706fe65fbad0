// The fixed texts that bind every derived key and every associated data to
// its role. They are part of the format: every computer and every version
// that reads another's data must use these same bytes, so none of them may
// change once anything sealed with it exists. Parts that follow a text are
// each joined with kContextSeparator; numbers in decimal.
#pragma once

#include <string_view>

namespace norvo::sync::contexts {

inline constexpr char kContextSeparator = '/';

inline constexpr std::string_view kItem = "norvo.v1.item";
inline constexpr std::string_view kDelivery = "norvo.v1.delivery";
inline constexpr std::string_view kSpaceKeyDelivery = "norvo.v1.space-key";
inline constexpr std::string_view kDeviceApproval = "norvo.v1.device-approval";
inline constexpr std::string_view kAccountDataSalt = "norvo.v1.account-data.salt";
inline constexpr std::string_view kAccountDataInfo = "norvo.v1.account-data.info";
inline constexpr std::string_view kAccountData = "norvo.v1.account-data";
inline constexpr std::string_view kSecurityCode = "norvo.v1.security-code";
inline constexpr std::string_view kRecoveryWrapSalt = "norvo.v1.recovery.salt";
inline constexpr std::string_view kRecoveryBlob = "norvo.v1.recovery.blob";
inline constexpr std::string_view kRecoveryCheck = "norvo.v1.recovery.check";
// These two stand outside the namespace prefix: the first is an HKDF info
// of its own, the second a purpose word among the account-data purposes.
inline constexpr std::string_view kRecoveryWrapInfo = "norvo-recovery-wrap";
inline constexpr std::string_view kPrivateItems = "private-items";
// A shared calendar: the key's delivery to the recipient and the feed's
// associated data, each followed by the share id.
inline constexpr std::string_view kCalendarShareKey = "norvo.v1.calendar-share.key";
inline constexpr std::string_view kSharedCalendarFeed = "norvo.v1.calendar-share.feed";
// The account-data purpose that keeps a share's own key on the owner's
// computer, followed by the share id; no version prefix, as the other
// purpose words.
inline constexpr std::string_view kSharedCalendarPurpose = "calendario-compartilhado";
// Takes the place of the kind in the associated data of an image's content,
// so a record and the content of one image never open as each other.
inline constexpr std::string_view kImageContent = "ASSET_CONTENT";

}  // namespace norvo::sync::contexts

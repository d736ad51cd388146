#pragma once
// Amounts as the service's API carries them: decimal strings with a point ("12.50",
// "3", "-5.5"), never numbers of JSON and never in a user's number format.
//
// The service reads them itself into whole units of the printer (cents, thousandths),
// and hands the members a text that their scaler splices without any conversion: the
// whole part, a point and exactly the member's number of decimals ("2.000", ".50").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fiscal::service {

struct AmountRule {
  int decimals = 2;           // digits allowed after the point
  int scale = 2;              // implied decimals of the member's field (>= decimals)
  int max_whole_digits = 12;  // digits allowed before the point
  bool negative = false;      // a leading minus sign is allowed
};

// The amount in units of 10^-rule.scale, or nullopt when `text` is not a decimal string
// under the rule: optional "-", digits, optionally a point and 1..decimals digits.
std::optional<int64_t> ParseAmount(std::string_view text, const AmountRule& rule);

// The member's text for `units` of 10^-scale: "2.000" for 2000 with scale 3, ".50" for
// 50 with scale 2, "-1.50" for -150.
std::string MemberAmount(int64_t units, int scale);

// `units` of 10^-scale as the API answers it: "13.29", "-0.50", "2.000".
std::string AmountText(int64_t units, int scale);

// A reply field of digits (optionally signed) in units of 10^-scale, as the API answers
// it; nullopt when the field is not digits.
std::optional<std::string> ReplyAmount(std::string_view field, int scale);

}  // namespace fiscal::service

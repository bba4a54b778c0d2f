// Oniguruma is opened at its first use instead of at start-up (see onig_on_demand.hpp). The
// program is not linked with it: these definitions of the functions it calls open the library
// once and forward to it. Without the library no pattern compiles, and the error says why.
#include "core/utils/onig_on_demand.hpp"

#include <cstdarg>
#include <cstring>

#include "core/utils/library_on_demand.hpp"

namespace {

const larkspindle::utils::LibraryOnDemand library{"libonig.so.5"};

constexpr char kMissing[] = "libonig.so.5 could not be opened";

}  // namespace

namespace larkspindle::utils {

OnigEncoding onig_utf8_encoding() {
  static auto* const encoding = library.symbol<OnigEncodingType>("OnigEncodingUTF8");
  return encoding;
}

OnigSyntaxType* onig_syntax() {
  static auto* const syntax = library.symbol<OnigSyntaxType>("OnigSyntaxOniguruma");
  return syntax;
}

}  // namespace larkspindle::utils

extern "C" {

LARKSPINDLE_FORWARD(int, onig_initialize, (OnigEncoding encodings[], int count), (encodings, count), ONIGERR_MEMORY)
LARKSPINDLE_FORWARD(int, onig_new,
                    (OnigRegex * regex, const OnigUChar* pattern, const OnigUChar* pattern_end, OnigOptionType option,
                     OnigEncoding encoding, OnigSyntaxType* syntax, OnigErrorInfo* info),
                    (regex, pattern, pattern_end, option, encoding, syntax, info), ONIGERR_MEMORY)
LARKSPINDLE_FORWARD(void, onig_free, (OnigRegex regex), (regex), )
LARKSPINDLE_FORWARD(OnigRegion*, onig_region_new, (void), (), nullptr)
LARKSPINDLE_FORWARD(void, onig_region_free, (OnigRegion * region, int free_self), (region, free_self), )
LARKSPINDLE_FORWARD(int, onig_search,
                    (OnigRegex regex, const OnigUChar* str, const OnigUChar* end, const OnigUChar* start,
                     const OnigUChar* range, OnigRegion* region, OnigOptionType option),
                    (regex, str, end, start, range, region, option), ONIG_MISMATCH)

// The program passes the error information (one pointer) for the codes that take it.
int onig_error_code_to_str(OnigUChar* text, int code, ...) {
  static auto* const fn = library.symbol<int(OnigUChar*, int, ...)>("onig_error_code_to_str");
  if (fn == nullptr) {
    std::memcpy(text, kMissing, sizeof kMissing);
    return static_cast<int>(sizeof kMissing) - 1;
  }
  va_list args;
  va_start(args, code);
  void* const info = va_arg(args, void*);
  va_end(args);
  return fn(text, code, info);
}

}  // extern "C"

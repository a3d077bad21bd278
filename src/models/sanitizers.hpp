// Whether this program is built with AddressSanitizer, whose allocator replaces glibc's and whose
// instrumented frames are larger, or with ThreadSanitizer, whose allocator replaces glibc's too:
// the few places that depend on either ask here. Constants.
#pragma once

#if defined(__has_feature)
#define QUORAVIN_HAS_FEATURE(feature) __has_feature(feature)
#else
#define QUORAVIN_HAS_FEATURE(feature) 0
#endif

namespace quoravin::models {

#if defined(__SANITIZE_ADDRESS__) || QUORAVIN_HAS_FEATURE(address_sanitizer)
inline constexpr bool address_sanitized = true;
#else
inline constexpr bool address_sanitized = false;
#endif

#if defined(__SANITIZE_THREAD__) || QUORAVIN_HAS_FEATURE(thread_sanitizer)
inline constexpr bool thread_sanitized = true;
#else
inline constexpr bool thread_sanitized = false;
#endif

// The allocator is the sanitizer's, not glibc's nor jemalloc's: it keeps the pages freed in it.
inline constexpr bool allocator_replaced = address_sanitized || thread_sanitized;

}  // namespace quoravin::models

#undef QUORAVIN_HAS_FEATURE

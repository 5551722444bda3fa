// Which libgme the tests run against. The source build (ZOGME_LIBGME=source) carries the
// project's patches (cmake/libgme-patches), which close the crash classes that no check of a
// file's bytes can see; the system's package still has them. The tests that show those crashes
// expect a crash from the one and a song that plays from the other, so a source build
// configured without the patches fails them.
#pragma once

namespace zogme::test {

#if defined(ZOGME_LIBGME_LINKED_IN)
inline constexpr bool kLibgmeFromSource = true;
#else
inline constexpr bool kLibgmeFromSource = false;
#endif

} // namespace zogme::test

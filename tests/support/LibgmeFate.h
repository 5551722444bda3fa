// Test support: what libgme itself does with an input known to kill some release of it. The
// call runs in a death test's child under an alarm, and the child's status tells its fate. The
// plug-in's guards stay on whichever libgme is linked; these checks show what the linked one
// would do without them.
#pragma once

#include <gme/gme.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace zogme::test {

enum class LibgmeFate {
    Returns, // the call returns (it may still have read or written where it should not)
    Dies,    // a signal, or a sanitizer's report of the fault
    Hangs,   // still running when the alarm goes off
};

// The fate on the linked libgme: Debian's 0.6.3, whose assertions abort, or 0.6.5 as built
// here from source (assertions off).
constexpr LibgmeFate onLinkedLibgme(LibgmeFate on063, LibgmeFate on065) {
    return GME_VERSION >= 0x000605 ? on065 : on063;
}

// The source build (0.6.5) carries the patches of cmake/libgme-patches, which close the crash
// classes no check of a file's bytes can see; the system's package (0.6.3) still has them. The
// tests that show those crashes expect a crash from the one and a song that plays from the
// other, so a source build configured without the patches fails them.
inline constexpr bool kLibgmeFromSource = GME_VERSION >= 0x000605;

// What a source-built libgme instrumented with AddressSanitizer (ZOGME_LIBGME_SANITIZE) does
// where the plain one meets plain, reading or writing memory it should not: it dies.
constexpr LibgmeFate underLibgmeAsan(LibgmeFate plain) {
#if defined(ZOGME_LIBGME_ASAN)
    return (void)plain, LibgmeFate::Dies;
#else
    return plain;
#endif
}

// The same with UndefinedBehaviorSanitizer, for an uninitialised value or an index out of range.
constexpr LibgmeFate underLibgmeUbsan(LibgmeFate plain) {
#if defined(ZOGME_LIBGME_UBSAN)
    return (void)plain, LibgmeFate::Dies;
#else
    return plain;
#endif
}

// The fate of a fault that a patch of the source build (cmake/libgme-patches) closes: the call
// returns; without the patches (ZOGME_LIBGME_PATCHES=OFF), the fate given.
constexpr LibgmeFate closedByPatch(LibgmeFate unpatched) {
#if defined(ZOGME_LIBGME_PATCHED)
    return (void)unpatched, LibgmeFate::Returns;
#else
    return unpatched;
#endif
}

// The fixture of the death tests that run libgme in a child: the threadsafe style starts the
// child as a fresh run of the test program, so it inherits nothing from threads already running.
class ThreadsafeDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

inline const char* fateName(LibgmeFate f) {
    return f == LibgmeFate::Returns ? "returns" : f == LibgmeFate::Dies ? "dies" : "hangs";
}

inline LibgmeFate fateOf(int status) {
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        return LibgmeFate::Hangs;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? LibgmeFate::Returns : LibgmeFate::Dies;
}

// A death-test predicate for an expected fate; says what happened instead.
struct FateIs {
    LibgmeFate fate;
    bool operator()(int status) const {
        const LibgmeFate got = fateOf(status);
        if (got != fate)
            std::fprintf(stderr, "libgme %s (status %d, signal %d), not %s\n", fateName(got),
                         status, WIFSIGNALED(status) ? WTERMSIG(status) : 0, fateName(fate));
        return got == fate;
    }
};

// Seconds a call may run before it counts as hanging: every input here that returns or dies
// does so within a fraction of the long bound; one expected to hang is given the short one.
constexpr unsigned alarmSeconds(LibgmeFate expected) {
    return expected == LibgmeFate::Hangs ? 1 : 20;
}

} // namespace zogme::test

// Runs statement in a death test's child and expects the fate.
#define EXPECT_LIBGME_FATE(fate, statement)                                                        \
    EXPECT_EXIT(                                                                                   \
        {                                                                                          \
            alarm(::zogme::test::alarmSeconds(fate));                                              \
            statement;                                                                             \
            std::exit(0);                                                                          \
        },                                                                                         \
        ::zogme::test::FateIs{fate}, "")                                                           \
        << "expected: libgme " << ::zogme::test::fateName(fate)

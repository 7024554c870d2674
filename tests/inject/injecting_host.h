// The injecting host: the test hosts' failing base (faulting_platform.h) over the real host,
// for the tests alone. It counts the calls of seam_calls.h and, as the environment asks, fails
// or dies at a chosen one, traces every call and journals what the run changes on disk. The
// injecting builds of kavro (inject_main.cpp) and of kavro-nightly (nightly_inject_main.cpp)
// install it first thing. Driven by environment variables that only these test builds read:
//
//   KAVRO_INJECT        unset, empty or "count": every call goes through (and is counted).
//                       fail:K:ERROR  call K fails with ERROR (a name of seam_calls.h's
//                                     InjectableErrors: io, no_space, access_denied, ...);
//                                     further ,fail:K:ERROR fail further calls of the run.
//                       crash:K       the process is killed at call K, before the call is made.
//                       hold:K        the process stops itself (SIGSTOP) at call K, before the
//                                     call is made, and makes it once continued.
//   KAVRO_INJECT_TRACE  a file that gets one line per counted call, "K call target", and an
//                       "end STATUS COUNT" line when the process ends by itself: COUNT is the
//                       number of calls the run made, the injection points of its scenario.
//   KAVRO_INJECT_JOURNAL  a file that gets every change the run makes on disk, in order, with
//                       the bytes written (disk_journal.h): what the crash explorer replays.
//   KAVRO_INJECT_PROCESS  the process number the run sees (its file names follow from it).
//   KAVRO_INJECT_DATE   today as YYYY-MM-DD, and the clock at noon of it, universal time.
//   KAVRO_INJECT_TERMINATE  K: the process sends itself SIGTERM just before call K, which the
//                       run handles as it handles any termination request.
//
// Counted are the calls of seam_calls.h; the others have no failure to give and change
// nothing, so dying at one of them is the same as dying at the next counted call.
#pragma once

namespace kavro::testhost {

// Installs the injecting host over the host's own, as the environment sets it, and guards the
// standard streams; made once and never destroyed, as the host's own: a termination request
// may come while the process exits.
void install_injecting_host();

}  // namespace kavro::testhost

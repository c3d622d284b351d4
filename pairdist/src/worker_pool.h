// Helper threads kept between the library's parallel runs: started on first
// use and woken for each run, since starting a dozen threads costs about as
// much as a whole all-core run on mid-sized data. Which thread runs a task
// never changes a result; only who computes it.
#pragma once

namespace pairdist::detail {

/// A task to run on several threads: call(context, t) for thread index t.
/// It must not throw; the library's tasks catch everything themselves.
struct ThreadTask {
  void (*call)(void* context, unsigned index) noexcept;
  void* context;
};

/// Runs task with every index 0 ... threads - 1 exactly once, index 0 on the
/// calling thread, the others on pooled helper threads. Returns when every
/// call has returned. When the pool is busy (another run, or a run started
/// from inside a task), in a forked child, or when no more threads can be
/// started, the missing helpers are fresh threads or, failing those, the
/// calling thread after its own index.
void runOnThreads(unsigned threads, ThreadTask task);

/// runOnThreads over a callable taking the thread index.
template <class Body>
void runOnThreads(unsigned threads, Body& body) {
  runOnThreads(threads, ThreadTask{[](void* context, unsigned index) noexcept {
                                     (*static_cast<Body*>(context))(index);
                                   },
                                   &body});
}

}  // namespace pairdist::detail

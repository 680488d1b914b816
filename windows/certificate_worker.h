#ifndef QUORVANE_WINDOWS_CERTIFICATE_WORKER_H_
#define QUORVANE_WINDOWS_CERTIFICATE_WORKER_H_

// Runs "getCertificate" calls away from the engine's platform thread, which
// is the application's window thread: a container may cost seconds of key
// derivation, and for that long the window would take no input.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "certificate_handler.h"

namespace quorvane {

// Calls accepted and not yet answered, the running one included. An
// application asks for a certificate when a user picks a file: a few calls
// at most. 64 leaves room for a burst of scripted calls while bounding the
// memory that a runaway caller can pin.
constexpr size_t kMaxWaitingCalls = 64;
// Container bytes held by those calls. A real container is some KiB; 256
// MiB admits a handful of the largest messages the codec accepts while
// keeping a flood of them from exhausting the application's memory.
constexpr uint64_t kMaxWaitingBytes = uint64_t{256} << 20;

// The error code of a call that the worker cannot take now: its queue is
// full, or no thread could be started. Neither says anything about the
// container, so neither is CERTIFICATE_ERROR: the same call may succeed
// once earlier calls are answered.
constexpr char kBusyCode[] = "BUSY";

// The worker thread's name where threads have one (Linux: at most 15
// characters).
constexpr char kWorkerThreadName[] = "quorvane-worker";

// One worker thread per object, started by the first call (an application
// that never calls pays for no thread), answering calls one at a time in
// the order they were submitted. Answers leave the worker through the
// result, which carries its own reference to the engine's messenger and
// sends under the messenger's lock, so they are safe from the worker.
//
// Ownership and lifetime: everything the worker touches (the queue, each
// call's copy of its request and its result) lives in state that the
// thread owns a share of, never in this object. The destructor therefore
// never waits: it drops the waiting calls unanswered (each result destroyed
// on the calling thread), tells the running call to stop before its next
// derivation, and lets the thread go. A derivation already under way
// finishes in the background; its call then answers nothing, and the
// thread ends. No thread is ever joined, so destruction is safe anywhere,
// also under a loader lock.
//
// Threads: Submit and the destructor may be called from any one thread at
// a time (the engine's platform thread).
class CertificateWorker {
 public:
  CertificateWorker();
  ~CertificateWorker();
  CertificateWorker(const CertificateWorker&) = delete;
  CertificateWorker& operator=(const CertificateWorker&) = delete;

  // Queues the call and returns at once. Beyond kMaxWaitingCalls or
  // kMaxWaitingBytes, or when no thread can be started, `result` is
  // answered at once with kBusyCode and a message saying why.
  void Submit(CertificateRequest request, MethodResultPtr result);

  // The state shared with the thread; defined in the source file only.
  struct Queue;

 private:
  std::shared_ptr<Queue> queue_;
};

}  // namespace quorvane

#endif  // QUORVANE_WINDOWS_CERTIFICATE_WORKER_H_

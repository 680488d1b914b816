#include "certificate_worker.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace quorvane {

struct CertificateWorker::Queue {
  struct Call {
    CertificateRequest request;
    MethodResultPtr result;
  };

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Call> waiting;  // guarded by `mutex`
  size_t calls = 0;          // accepted, not yet answered; by `mutex`
  uint64_t bytes = 0;        // their container bytes; by `mutex`
  bool started = false;      // by `mutex`
  bool stopping = false;     // by `mutex`
  // Read by the running call before each derivation.
  std::atomic<bool> cancelled{false};
};

namespace {

using Queue = CertificateWorker::Queue;

// The thread's body. It owns a share of the queue, so it never touches
// anything of the worker object that started it.
void Work(const std::shared_ptr<Queue>& queue) {
#if defined(__linux__)
  // Named, so that a host can tell when this thread has ended (the tests
  // wait for that before their process exits).
  pthread_setname_np(pthread_self(), kWorkerThreadName);
#endif
  for (;;) {
    Queue::Call call;
    {
      std::unique_lock<std::mutex> lock(queue->mutex);
      queue->wake.wait(
          lock, [&] { return queue->stopping || !queue->waiting.empty(); });
      if (queue->stopping) {
        return;
      }
      call = std::move(queue->waiting.front());
      queue->waiting.pop_front();
    }
    const uint64_t size = call.request.certificate.size();
    AnswerRequest(call.request, std::move(call.result), &queue->cancelled);
    call = Queue::Call();  // the copy of the container goes before we count
    const std::lock_guard<std::mutex> lock(queue->mutex);
    --queue->calls;
    queue->bytes -= size;
  }
}

std::string BoundMessage() {
  return "Too many certificate calls are waiting (at most " +
         std::to_string(kMaxWaitingCalls) + " calls and " +
         std::to_string(kMaxWaitingBytes) +
         " container bytes); try again once earlier calls are answered";
}

}  // namespace

CertificateWorker::CertificateWorker() : queue_(std::make_shared<Queue>()) {}

CertificateWorker::~CertificateWorker() {
  std::deque<Queue::Call> dropped;
  {
    const std::lock_guard<std::mutex> lock(queue_->mutex);
    queue_->stopping = true;
    queue_->cancelled.store(true, std::memory_order_release);
    dropped.swap(queue_->waiting);
  }
  queue_->wake.notify_all();
  // `dropped` goes here, on this thread: its results are destroyed
  // unanswered, each giving back its messenger reference.
}

void CertificateWorker::Submit(CertificateRequest request,
                               MethodResultPtr result) {
  const uint64_t size = request.certificate.size();
  std::unique_lock<std::mutex> lock(queue_->mutex);
  if (queue_->calls >= kMaxWaitingCalls ||
      size > kMaxWaitingBytes - queue_->bytes) {
    lock.unlock();
    result->Error(kBusyCode, BoundMessage(), nullptr);
    return;
  }
  if (!queue_->started) {
    try {
      std::thread(Work, queue_).detach();
    } catch (const std::system_error&) {
      lock.unlock();
      result->Error(kBusyCode,
                    "Couldn't start a thread for the certificate work",
                    nullptr);
      return;
    }
    queue_->started = true;
  }
  ++queue_->calls;
  queue_->bytes += size;
  queue_->waiting.push_back({std::move(request), std::move(result)});
  lock.unlock();
  queue_->wake.notify_one();
}

}  // namespace quorvane

#include "routing/tree/search_partner.h"

#include <utility>

#include "core/thread_placement.h"
#include "routing/trace/routing_trace.h"

namespace router::routing {

SearchPartner::SearchPartner(const RoutingControl* run_control) : run_control_(run_control) {
  auto body = Placed([this] { Run(); });
  // Nothing may leave the thread body, the placement's start action
  // included. A partner that failed to start begins nothing, and the
  // routing thread then searches every retry itself, as without one.
  thread_ = std::thread([body = std::move(body)]() mutable {
    try {
      body();
    } catch (...) {
    }
  });
}

SearchPartner::~SearchPartner() {
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
    if (running_) cancel_->Cancel();
  }
  wake_.notify_all();
  thread_.join();
}

void SearchPartner::Begin(const Board& board, const RoutingScope& scope, const RoutingConfig& config,
                          SearchRequest request, std::chrono::steady_clock::duration delay) {
  Stop();
  {
    const std::lock_guard lock(mutex_);
    board_ = &board;
    scope_ = &scope;
    config_ = config;
    request_ = std::move(request);
    begin_at_ = std::chrono::steady_clock::now() + delay;
    cancel_.emplace(run_control_);
    handed_ = true;
    begun_ = false;
    ++serial_;
    ++tally_.handed;
  }
  wake_.notify_all();
}

bool SearchPartner::Holds(const SearchRequest& request) const {
  const std::lock_guard lock(mutex_);
  return handed_ && request_ == request;
}

std::optional<MazeRouteResult> SearchPartner::Take(const SearchRequest& request) {
  std::unique_lock lock(mutex_);
  if (!handed_ || !(request_ == request)) return std::nullopt;
  if (!begun_) {
    // Asked before it began: the caller searches at once, as soon as the
    // partner would have.
    handed_ = false;
    lock.unlock();
    wake_.notify_all();
    return std::nullopt;
  }
  const auto waited = std::chrono::steady_clock::now();
  done_.wait(lock, [this] { return !running_; });
  tally_.wait_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - waited).count();
  handed_ = false;
  // Cancelled with the run, or failed: the caller's own search meets the
  // same end on its own thread.
  if (result_.status == RouteRunStatus::Cancelled) return std::nullopt;
  ++tally_.used;
  return std::move(result_);
}

void SearchPartner::Stop() {
  std::unique_lock lock(mutex_);
  if (!handed_) return;
  handed_ = false;
  if (running_) {
    cancel_->Cancel();
    done_.wait(lock, [this] { return !running_; });
  }
  lock.unlock();
  wake_.notify_all();
}

SearchPartnerTally SearchPartner::Tally() const {
  const std::lock_guard lock(mutex_);
  return tally_;
}

void SearchPartner::Run() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return ending_ || (handed_ && !begun_); });
    if (ending_) return;
    const std::uint64_t serial = serial_;
    // Stopped, asked for or handed over again while it waited: each of
    // those decides what comes next.
    if (wake_.wait_until(lock, begin_at_, [&] { return ending_ || !handed_ || serial_ != serial; })) continue;
    begun_ = true;
    running_ = true;
    ++tally_.begun;
    lock.unlock();
    MazeRouteResult result;
    const auto started = std::chrono::steady_clock::now();
    try {
      result = RouteTwoTerminalNet(*board_, *scope_, config_, RoutingTraceContext{}, &*cancel_, request_.refs,
                                   request_.forbidden_via_sites, request_.goals, request_.discs);
    } catch (...) {
      result = MazeRouteResult{};
      result.status = RouteRunStatus::Cancelled;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    lock.lock();
    if (result.status != RouteRunStatus::Cancelled) tally_.searches.Add(seconds, result.expansions);
    result_ = std::move(result);
    running_ = false;
    done_.notify_all();
  }
}

}  // namespace router::routing

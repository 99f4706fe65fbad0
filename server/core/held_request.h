// A request that is about to wait a long time (the long poll) says so for
// as long as it waits: the server's worker pool starts another worker for
// that time, so held requests never use up the workers others need.
#pragma once

namespace norvo::server {

class WorkerPool;

class HeldRequest {
 public:
  HeldRequest();
  ~HeldRequest();
  HeldRequest(const HeldRequest&) = delete;
  HeldRequest& operator=(const HeldRequest&) = delete;

 private:
  WorkerPool* pool_;
};

}  // namespace norvo::server

// A LAVA server's REST API (v0.2), as `pcon lava --submit` uses it: submit a job definition, ask
// for a job's state and health, read its log, and see whether a device of the jobs' type is
// online. Every answer is outside input: sizes are bounded, JSON is checked before use, and a
// failure comes back as one line in the server's words. The token goes into the Authorization
// header and nowhere else: no message, log line or file gets it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pctool {

struct HttpAnswer {
  long Status = 0;        // the HTTP status; 0 when no answer came
  std::string Reason;     // the status line's reason ("Forbidden")
  std::string Body;
  std::string Failure;    // the transfer's problem (connection refused, cut short, too long), else empty
};

class LavaServer {
 public:
  // Url: the server's root (http://127.0.0.1:8000/), with or without the closing '/'.
  LavaServer(std::string Url, std::string Token);
  HttpAnswer Get(const std::string& Path, size_t Limit) const;
  HttpAnswer Post(const std::string& Path, const std::string& Body, size_t Limit) const;
  const std::string& Url() const { return Url_; }
  // A request gives up after this long (the wait for a job is the caller's).
  std::chrono::seconds RequestTimeout{30};

 private:
  HttpAnswer Request(const std::string& Path, const std::string* Body, size_t Limit) const;
  std::string Url_;
  std::string Token_;
};

// The token from File, or from the environment variable PCON_LAVA_TOKEN when File is empty:
// printable characters without spaces, at most 512 (a line end closing the file is dropped).
// Empty after Problem says why, without the token.
std::string ReadLavaToken(const std::string& File, std::string& Problem);

// A failed answer as one line in the server's words: "403 Forbidden: Invalid token." or the
// transfer's problem; the server's text escaped and bounded.
std::string AnswerProblem(const HttpAnswer& Answer);

struct LavaSubmission {
  uint64_t Id = 0;  // 0 when refused
  std::string Problem;
};
// POST /api/v0.2/jobs/ with {"definition": ...}.
LavaSubmission SubmitLavaJob(const LavaServer& Server, const std::string& Definition);

struct LavaJobState {
  std::string State;           // Submitted, Scheduling, Scheduled, Running, Canceling, Finished
  std::string Health;          // Unknown, Complete, Incomplete, Canceled
  std::string FailureComment;  // the server's reason for an Incomplete or Canceled job
  std::string Problem;         // the question failed: nothing above holds
};
// GET /api/v0.2/jobs/N/.
LavaJobState ReadLavaJobState(const LavaServer& Server, uint64_t Id);

// GET /api/v0.2/jobs/N/logs/, at most Limit bytes; Problem says why when empty.
std::string ReadLavaJobLog(const LavaServer& Server, uint64_t Id, size_t Limit, std::string& Problem);

// Whether a device of DeviceType can take a job: one whose health is Good or Unknown. Problem
// says why not (or that the question failed), naming the devices with their health.
bool LavaDeviceOnline(const LavaServer& Server, const std::string& DeviceType, std::string& Problem);

}  // namespace pctool

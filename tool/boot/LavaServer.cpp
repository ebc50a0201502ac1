/*
 * Talks to a LAVA server over HTTP with libcurl, and is built only when PC_HAVE_REAL_FIRMWARE is
 * defined. LavaServer::Request is the one transfer path: Get and Post feed it, Receive caps the
 * body, ReceiveHeader keeps the status line's reason, Progress lets a stop request end the
 * transfer, and any transfer failure becomes one line in HttpAnswer::Failure. The job functions
 * (submit, state, log, device check) each make one request, send any unexpected status through
 * AnswerProblem, and check the JSON's shape before reading a field. Server text that goes into a
 * message passes through StringField or LogText, which escape and bound it.
 */
#include "tool/boot/LavaServer.h"

#ifdef PC_HAVE_REAL_FIRMWARE

#include <curl/curl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "e2e/host/Runner.h"
#include "tool/boot/Lava.h"

namespace pctool {

namespace {

// The write callback's context: Body is the answer being filled, Limit its bound in bytes, and
// TooLong records that the bound stopped the transfer, so Request can tell this from other aborts.
struct Receiver {
  std::string* Body;
  size_t Limit;
  bool TooLong = false;
};

// Appends each chunk unless the body would pass Limit. Returning fewer bytes than given makes
// libcurl end the transfer with an error, which Request reports through TooLong instead. Example:
// Limit 1 << 20 (1048576), body at 1048000 bytes, a 1000-byte chunk: 1049000 > 1048576, so none of
// the chunk is kept.
size_t Receive(char* Data, size_t Size, size_t Count, void* Context) {
  Receiver& R = *static_cast<Receiver*>(Context);
  const size_t Bytes = Size * Count;
  if (R.Body->size() + Bytes > R.Limit) {
    R.TooLong = true;
    return 0;  // ends the transfer
  }
  R.Body->append(Data, Bytes);
  return Bytes;
}

// The header callback's context: only the reason phrase is kept, and a later status line
// overwrites an earlier one.
struct HeaderReader {
  std::string Reason;
};

// The status line's reason phrase, from the last status line (after a 100 Continue).
size_t ReceiveHeader(char* Data, size_t Size, size_t Count, void* Context) {
  // libcurl passes each header line on its own, line end included; only a line starting with
  // "HTTP/" is a status line. Example: "HTTP/1.1 403 Forbidden\r\n": the first space precedes the
  // code, the second the reason, and trimming leaves "Forbidden". A status line with no reason
  // phrase, such as "HTTP/2 403\r\n", gives an empty Reason.
  const std::string_view Line(Data, Size * Count);
  if (Line.rfind("HTTP/", 0) == 0) {
    const size_t Code = Line.find(' ');
    const size_t Reason = Code == std::string_view::npos ? Code : Line.find(' ', Code + 1);
    std::string_view Text = Reason == std::string_view::npos ? std::string_view() : Line.substr(Reason + 1);
    while (!Text.empty() && (Text.back() == '\r' || Text.back() == '\n')) Text.remove_suffix(1);
    static_cast<HeaderReader*>(Context)->Reason = LogText(Text, 80);
  }
  // Returning the full count lets the transfer go on; any other value would end it.
  return Size * Count;
}

// A signal (Ctrl-C) ends a transfer at once; the caller then says so.
int Progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return e2e::StopRequested() != 0 ? 1 : 0; }

// Printable ASCII without space, 0x21 to 0x7E. Where plain char is signed, bytes above 0x7F are
// negative and fail the first test.
bool TokenCharacter(char C) { return C > 0x20 && C < 0x7F; }

// Empty when J is not an object, lacks Key or holds another type there, so one emptiness test
// covers all of these; a string is escaped and cut at 300 bytes.
std::string StringField(const nlohmann::json& J, const char* Key) {
  return J.is_object() && J.contains(Key) && J[Key].is_string() ? LogText(J[Key].get_ref<const std::string&>(), 300)
                                                                 : std::string();
}

}  // namespace

// Trailing slashes are dropped so that Url_ + Path, with each Path starting with '/', never
// doubles the slash.
LavaServer::LavaServer(std::string Url, std::string Token) : Url_(std::move(Url)), Token_(std::move(Token)) {
  while (!Url_.empty() && Url_.back() == '/') Url_.pop_back();
  // A function-local static: curl_global_init runs once per process, however many servers are
  // built.
  static const bool Ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)Ready;
}

// A null Body makes Request a GET; Post passes its body, which makes it a POST.
HttpAnswer LavaServer::Get(const std::string& Path, size_t Limit) const { return Request(Path, nullptr, Limit); }

HttpAnswer LavaServer::Post(const std::string& Path, const std::string& Body, size_t Limit) const {
  return Request(Path, &Body, Limit);
}

// Makes one transfer with a fresh easy handle. Status stays 0 when no answer came, Body holds at
// most Limit bytes, and Failure is empty only when the transfer itself completed, whatever the
// HTTP status; callers judge the status.
HttpAnswer LavaServer::Request(const std::string& Path, const std::string* Body, size_t Limit) const {
  HttpAnswer Answer;
  CURL* Curl = curl_easy_init();
  if (Curl == nullptr) {
    Answer.Failure = "cannot start an HTTP request";
    return Answer;
  }
  const std::string Address = Url_ + Path;
  Receiver Into{&Answer.Body, Limit};
  HeaderReader Header;
  curl_slist* Headers = nullptr;
  const std::string Authorization = "Authorization: Token " + Token_;
  // With no token the header is left out and the request goes without authentication.
  if (!Token_.empty()) Headers = curl_slist_append(Headers, Authorization.c_str());
  Headers = curl_slist_append(Headers, "Accept: application/json");
  if (Body != nullptr) {
    Headers = curl_slist_append(Headers, "Content-Type: application/json");
    Headers = curl_slist_append(Headers, "Expect:");  // no second's wait for a 100 Continue
  }
  // libcurl writes its own message here on failure; zeroing the buffer lets the code below tell
  // whether it did.
  char Error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(Curl, CURLOPT_URL, Address.c_str());
  // Only the web's own schemes, and no redirect: the token goes to the server named and no other.
  curl_easy_setopt(Curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(Curl, CURLOPT_FOLLOWLOCATION, 0L);
  // libcurl raises no signals for its timeouts or name resolution.
  curl_easy_setopt(Curl, CURLOPT_NOSIGNAL, 1L);
  // Connecting may take 10 s and the whole request RequestTimeout (30 s by default); the cast
  // gives libcurl the long it takes.
  curl_easy_setopt(Curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(Curl, CURLOPT_TIMEOUT, static_cast<long>(RequestTimeout.count()));
  curl_easy_setopt(Curl, CURLOPT_HTTPHEADER, Headers);
  curl_easy_setopt(Curl, CURLOPT_WRITEFUNCTION, Receive);
  curl_easy_setopt(Curl, CURLOPT_WRITEDATA, &Into);
  curl_easy_setopt(Curl, CURLOPT_HEADERFUNCTION, ReceiveHeader);
  curl_easy_setopt(Curl, CURLOPT_HEADERDATA, &Header);
  curl_easy_setopt(Curl, CURLOPT_ERRORBUFFER, Error);
  // The transfer-info callback runs only while progress is on; it lets a stop request end a
  // transfer that is waiting on the network.
  curl_easy_setopt(Curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(Curl, CURLOPT_XFERINFOFUNCTION, Progress);
  if (Body != nullptr) {
    // POSTFIELDS does not copy the data: Body must outlive curl_easy_perform, which it does as the
    // caller's reference. The explicit size avoids a strlen.
    curl_easy_setopt(Curl, CURLOPT_POSTFIELDS, Body->data());
    curl_easy_setopt(Curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(Body->size()));
  }
  const CURLcode Code = curl_easy_perform(Curl);
  // Read even after a failure: a transfer stopped by Receive has already had its status line, so
  // Status can be nonzero while Failure is set.
  curl_easy_getinfo(Curl, CURLINFO_RESPONSE_CODE, &Answer.Status);
  Answer.Reason = Header.Reason;
  // Receive's 0 ends the transfer with a write error; only this flag says the bound was the cause,
  // so it is tested first.
  if (Into.TooLong) {
    Answer.Failure = "the answer to " + Path + " is over " + std::to_string(Limit) + " bytes";
  } else if (Code == CURLE_ABORTED_BY_CALLBACK) {
    Answer.Failure = "stopped by signal " + std::to_string(e2e::StopRequested());
  } else if (Code != CURLE_OK) {
    Answer.Failure = LogText(Error[0] != '\0' ? Error : curl_easy_strerror(Code), 300);
    // CURLE_PARTIAL_FILE: fewer bytes came than the server announced.
    if (Code == CURLE_PARTIAL_FILE) Answer.Failure = "the answer was cut short: " + Answer.Failure;
  }
  curl_slist_free_all(Headers);
  curl_easy_cleanup(Curl);
  return Answer;
}

// Every failure sets Problem and returns empty, and no message quotes the token itself.
std::string ReadLavaToken(const std::string& File, std::string& Problem) {
  std::string Token;
  if (File.empty()) {
    const char* Value = std::getenv("PCON_LAVA_TOKEN");
    if (Value == nullptr || *Value == '\0') {
      Problem = "no token: give --token-file FILE or set PCON_LAVA_TOKEN";
      return {};
    }
    Token = Value;
  } else {
    struct stat Status {};
    // stat comes first, so a directory, device or FIFO is refused before anything is read, and the
    // size test keeps the read bounded.
    if (::stat(File.c_str(), &Status) != 0 || !S_ISREG(Status.st_mode)) {
      Problem = LogText(File, 200) + ": cannot read the token file (not a regular file)";
      return {};
    }
    if (Status.st_size > 4096) {
      Problem = LogText(File, 200) + ": over 4096 bytes: not a token file";
      return {};
    }
    std::ifstream In(File, std::ios::binary);
    std::ostringstream Text;
    Text << In.rdbuf();
    // Reaching the file's end is not an error; only a stream that failed before its end is.
    if (!In && !In.eof()) {
      Problem = LogText(File, 200) + ": cannot read the token file";
      return {};
    }
    Token = Text.str();
    while (!Token.empty() && (Token.back() == '\n' || Token.back() == '\r')) Token.pop_back();
  }
  // Example: a file holding "abc\r\n" gives "abc", while a file holding only "\n" ends up empty
  // and is refused here.
  if (Token.empty() || Token.size() > 512) {
    Problem = std::string(File.empty() ? "PCON_LAVA_TOKEN" : LogText(File, 200)) + ": the token is " +
              (Token.empty() ? "empty" : "over 512 characters");
    return {};
  }
  // A single space, tab, control byte or byte from 0x80 up refuses the whole token.
  for (char C : Token) {
    if (!TokenCharacter(C)) {
      // Said without the token: a header would carry whatever follows a line end.
      Problem = std::string(File.empty() ? "PCON_LAVA_TOKEN" : LogText(File, 200)) +
                ": the token holds a space, a control character or a byte outside ASCII";
      return {};
    }
  }
  return Token;
}

// Takes what the server said from the first of these: a "detail" string, a "message" string, the
// whole JSON object dumped, or the raw body quoted. A transfer failure takes precedence over all
// of them. Example: status 500, reason "Internal Server Error", body "oops" (not JSON) gives 500
// Internal Server Error: "oops".
std::string AnswerProblem(const HttpAnswer& Answer) {
  if (!Answer.Failure.empty()) return Answer.Failure;
  std::string Line = std::to_string(Answer.Status) + (Answer.Reason.empty() ? "" : " " + Answer.Reason);
  // DRF says why in "detail" (401, 403, 404), LAVA's job views in "message"; a body of another
  // kind is quoted briefly.
  const nlohmann::json J = nlohmann::json::parse(Answer.Body, nullptr, false);
  std::string Said = StringField(J, "detail");
  if (Said.empty()) Said = StringField(J, "message");
  // An empty object, or a JSON array, number or string, adds nothing after the status.
  if (Said.empty() && !J.is_discarded() && J.is_object() && !J.empty()) Said = LogText(J.dump(), 300);
  if (Said.empty() && J.is_discarded() && !Answer.Body.empty()) Said = "\"" + LogText(Answer.Body, 120) + "\"";
  return Said.empty() ? Line : Line + ": " + Said;
}

// Only 201 counts as accepted, and the answer must be an object whose job_ids holds exactly one
// positive integer; Id is nonzero exactly when Problem is empty.
LavaSubmission SubmitLavaJob(const LavaServer& Server, const std::string& Definition) {
  LavaSubmission Result;
  const HttpAnswer Answer = Server.Post("/api/v0.2/jobs/", nlohmann::json{{"definition", Definition}}.dump(), 1 << 20);
  if (!Answer.Failure.empty() || Answer.Status != 201) {
    Result.Problem = "the server refused the job: " + AnswerProblem(Answer);
    return Result;
  }
  const nlohmann::json J = nlohmann::json::parse(Answer.Body, nullptr, false);
  if (J.is_discarded() || !J.is_object()) {
    Result.Problem = "the server's answer to the submission is not JSON: \"" + LogText(Answer.Body, 120) + "\"";
    return Result;
  }
  if (!J.contains("job_ids") || !J["job_ids"].is_array() || J["job_ids"].size() != 1 ||
      !J["job_ids"][0].is_number_unsigned() || J["job_ids"][0].get<uint64_t>() == 0) {
    Result.Problem = "the server's answer to the submission names no one job id: " + LogText(J.dump(), 200);
    return Result;
  }
  Result.Id = J["job_ids"][0].get<uint64_t>();
  return Result;
}

// Problem is set when the question fails or when state or health is missing; FailureComment may
// stay empty either way. The answer may be up to 4 MiB.
LavaJobState ReadLavaJobState(const LavaServer& Server, uint64_t Id) {
  LavaJobState State;
  const HttpAnswer Answer = Server.Get("/api/v0.2/jobs/" + std::to_string(Id) + "/", 4 << 20);
  if (!Answer.Failure.empty() || Answer.Status != 200) {
    State.Problem = AnswerProblem(Answer);
    return State;
  }
  const nlohmann::json J = nlohmann::json::parse(Answer.Body, nullptr, false);
  if (J.is_discarded() || !J.is_object()) {
    State.Problem = "the server's answer is not JSON: \"" + LogText(Answer.Body, 120) + "\"";
    return State;
  }
  State.State = StringField(J, "state");
  State.Health = StringField(J, "health");
  State.FailureComment = StringField(J, "failure_comment");
  if (State.State.empty() || State.Health.empty()) State.Problem = "the server's answer has no state and health";
  return State;
}

// The log is returned raw and unescaped. An empty log sets Problem but is still returned, so
// callers test Problem, not the result.
std::string ReadLavaJobLog(const LavaServer& Server, uint64_t Id, size_t Limit, std::string& Problem) {
  HttpAnswer Answer = Server.Get("/api/v0.2/jobs/" + std::to_string(Id) + "/logs/", Limit);
  if (!Answer.Failure.empty() || Answer.Status != 200) {
    Problem = AnswerProblem(Answer);
    return {};
  }
  if (Answer.Body.empty()) Problem = "the job's log is empty";
  return std::move(Answer.Body);
}

// Only the first page, of at most 100 devices, is read. The first device whose health is Good or
// Unknown ends the search; the others seen are listed with hostname and health, adding no more
// once the list reaches 200 characters.
bool LavaDeviceOnline(const LavaServer& Server, const std::string& DeviceType, std::string& Problem) {
  const HttpAnswer Answer = Server.Get("/api/v0.2/devices/?device_type=" + DeviceType + "&limit=100", 4 << 20);
  if (!Answer.Failure.empty() || Answer.Status != 200) {
    Problem = "cannot list the devices: " + AnswerProblem(Answer);
    return false;
  }
  const nlohmann::json J = nlohmann::json::parse(Answer.Body, nullptr, false);
  if (J.is_discarded() || !J.is_object() || !J.contains("results") || !J["results"].is_array()) {
    Problem = "the server's list of devices is not what LAVA answers: \"" + LogText(Answer.Body, 120) + "\"";
    return false;
  }
  std::string Seen;
  for (const nlohmann::json& Device : J["results"]) {
    const std::string Health = StringField(Device, "health");
    if (Health == "Good" || Health == "Unknown") return true;
    if (Seen.size() < 200) Seen += (Seen.empty() ? "" : ", ") + StringField(Device, "hostname") + " " + Health;
  }
  // With no device at all the message says none is registered; otherwise it names what it found.
  Problem = "no device of type " + DeviceType + " is online" + (Seen.empty() ? " (none is registered)" : " (" + Seen + ")");
  return false;
}

}  // namespace pctool

#endif

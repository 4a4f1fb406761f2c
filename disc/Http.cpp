#include "disc/Http.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace disc {
namespace {

struct TCurlDeleter {
  void operator()(CURL* Handle) const { curl_easy_cleanup(Handle); }
};
struct TMultiDeleter {
  void operator()(CURLM* Multi) const { curl_multi_cleanup(Multi); }
};
struct TListDeleter {
  void operator()(curl_slist* List) const { curl_slist_free_all(List); }
};

// curl_global_init is not thread-safe; lookups start on several threads.
void InitCurl() {
  static std::once_flag Once;
  std::call_once(Once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TTransfer {
  THttpAnswer* Answer;
  size_t MaxBytes;
  bool TooLong = false;
};

size_t TakeBody(char* Data, size_t Size, size_t Count, void* User) {
  auto* Transfer = static_cast<TTransfer*>(User);
  const size_t Bytes = Size * Count;
  if (Transfer->Answer->Body.size() + Bytes > Transfer->MaxBytes) {
    Transfer->TooLong = true;
    return 0; // ends the transfer
  }
  Transfer->Answer->Body.append(Data, Bytes);
  return Bytes;
}

// Runs the transfer, looking at the cancel flag every few milliseconds.
CURLcode Perform(CURL* Handle, const std::atomic<bool>* Cancel) {
  const std::unique_ptr<CURLM, TMultiDeleter> Multi(curl_multi_init());
  if (!Multi || curl_multi_add_handle(Multi.get(), Handle) != CURLM_OK)
    return CURLE_OUT_OF_MEMORY;
  CURLcode Result = CURLE_ABORTED_BY_CALLBACK;
  for (int Running = 1; Running > 0;) {
    if (Cancel && Cancel->load())
      break;
    if (curl_multi_perform(Multi.get(), &Running) != CURLM_OK ||
        (Running > 0 && curl_multi_poll(Multi.get(), nullptr, 0, 20, nullptr) != CURLM_OK)) {
      Result = CURLE_RECV_ERROR;
      break;
    }
    int Left = 0;
    while (const CURLMsg* Message = curl_multi_info_read(Multi.get(), &Left))
      if (Message->msg == CURLMSG_DONE)
        Result = Message->data.result;
  }
  curl_multi_remove_handle(Multi.get(), Handle);
  return Result;
}

} // namespace

std::string ServiceBase(const char* Variable, const char* Default) {
  const char* Value = std::getenv(Variable);
  std::string Base = Value && *Value ? Value : Default;
  while (!Base.empty() && Base.back() == '/')
    Base.pop_back();
  return Base;
}

std::string ServiceUserAgent() {
  return "Tavrune/" TAVRUNE_VERSION " ( " TAVRUNE_CONTACT " )";
}

THttpAnswer HttpGet(const THttpRequest& Request) {
  InitCurl();
  THttpAnswer Answer;
  std::unique_ptr<CURL, TCurlDeleter> Curl(curl_easy_init());
  if (!Curl) {
    Answer.Error = "HTTP could not be set up";
    return Answer;
  }
  TTransfer Transfer{&Answer, Request.MaxBytes};
  char ErrorText[CURL_ERROR_SIZE] = {};
  CURL* Handle = Curl.get();
  curl_easy_setopt(Handle, CURLOPT_URL, Request.Url.c_str());
  curl_easy_setopt(Handle, CURLOPT_USERAGENT, Request.UserAgent.c_str());
  std::unique_ptr<curl_slist, TListDeleter> Headers;
  for (const std::string& Header : Request.Headers) {
    curl_slist* Longer = curl_slist_append(Headers.get(), Header.c_str());
    if (!Longer) {
      Answer.Error = "HTTP could not be set up";
      return Answer;
    }
    Headers.release();
    Headers.reset(Longer);
  }
  curl_easy_setopt(Handle, CURLOPT_HTTPHEADER, Headers.get());
  curl_easy_setopt(Handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(Handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(Handle, CURLOPT_FOLLOWLOCATION, 1L);
  // The Cover Art Archive sends a cover on through two redirections (307, then its storage's).
  curl_easy_setopt(Handle, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(Handle, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(Handle, CURLOPT_TIMEOUT_MS, static_cast<long>(Request.Timeout.count()));
  // Signals for time-outs would reach other threads of the program.
  curl_easy_setopt(Handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(Handle, CURLOPT_WRITEFUNCTION, TakeBody);
  curl_easy_setopt(Handle, CURLOPT_WRITEDATA, &Transfer);
  curl_easy_setopt(Handle, CURLOPT_ERRORBUFFER, ErrorText);
  const CURLcode Result = Perform(Handle, Request.Cancel);
  curl_easy_getinfo(Handle, CURLINFO_RESPONSE_CODE, &Answer.Status);
  if (Request.Cancel && Request.Cancel->load())
    Answer.Error = "cancelled";
  else if (Transfer.TooLong)
    Answer.Error = "the answer is longer than " + std::to_string(Request.MaxBytes) + " bytes";
  else if (Result != CURLE_OK)
    Answer.Error = *ErrorText ? ErrorText : curl_easy_strerror(Result);
  if (!Answer.Error.empty())
    Answer.Body.clear();
  return Answer;
}

} // namespace disc

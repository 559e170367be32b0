#include "platform/network/local_api_tailscale.h"

#include "platform/network/tailscale_status_json.h"

#include <curl/curl.h>
#include <memory>
#include <utility>

namespace ondrevo {

namespace {

// A status of a large tailnet is a few hundred kilobytes; anything far beyond is not one.
constexpr std::size_t largestAnswer = 16 * 1024 * 1024;

struct Body {
    std::string text;
    bool tooLarge = false;
};

std::size_t append(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& body = *static_cast<Body*>(user);
    const std::size_t bytes = size * count;
    if (body.text.size() + bytes > largestAnswer) {
        body.tooLarge = true;
        return 0; // ends the transfer
    }
    body.text.append(data, bytes);
    return bytes;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

} // namespace

LocalApiTailscale::LocalApiTailscale(std::string socket, std::chrono::milliseconds bound)
    : socket_(std::move(socket)), bound_(bound), thread_([this] { run(); })
{
    // Paired with the destructor's cleanup; libcurl counts them.
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

LocalApiTailscale::~LocalApiTailscale()
{
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
        waiting_.clear();
    }
    wake_.notify_one();
    thread_.join();
    curl_global_cleanup();
}

void LocalApiTailscale::askStatus(Answer answer)
{
    {
        const std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(answer));
    }
    wake_.notify_one();
}

void LocalApiTailscale::run()
{
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return ending_ || !waiting_.empty(); });
        if (ending_) {
            return;
        }
        // Those that asked meanwhile share one answer: it is as fresh for all of them.
        auto answers = std::exchange(waiting_, {});
        lock.unlock();
        std::optional<TailscaleStatus> status;
        if (const auto body = get(socket_, "/localapi/v0/status", bound_)) {
            status = parseTailscaleStatus(*body);
        }
        for (auto& answer : answers) {
            answer(status);
        }
        answers.clear();
        lock.lock();
    }
}

std::optional<std::string> LocalApiTailscale::get(const std::string& socket, const char* path,
                                                  std::chrono::milliseconds bound)
{
    const std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        return std::nullopt;
    }
    Body body;
    const std::string url = std::string("http://local-tailscaled.sock") + path;
    CURL* handle = easy.get();
    curl_easy_setopt(handle, CURLOPT_UNIX_SOCKET_PATH, socket.c_str());
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // The whole question, from connecting to the last byte; no signals, which a thread of a
    // program that does not own the process's handlers must not raise.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(bound.count()));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(bound.count()));
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &append);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(handle) != CURLE_OK || body.tooLarge) {
        return std::nullopt;
    }
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    if (code != 200) {
        return std::nullopt;
    }
    return std::move(body.text);
}

} // namespace ondrevo

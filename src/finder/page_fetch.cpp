#include "finder/page_fetch.h"

#include <algorithm>
#include <cstring>
#include <curl/curl.h>
#include <mutex>

namespace tw::finder {

namespace {

struct Sink {
    std::vector<char>* buffer;
    std::size_t total = 0;
    const std::atomic<bool>* cancel;
};

std::size_t storeBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    std::size_t bytes = size * count;
    std::size_t room = kPageBufferSize - 1 - sink->total;
    std::size_t n = std::min(bytes, room);
    std::memcpy(sink->buffer->data() + sink->total, data, n);
    sink->total += n;
    // A short count stops the transfer: the rest of an oversized page is not wanted.
    return n;
}

int checkCancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* sink = static_cast<Sink*>(user);
    return sink->cancel && sink->cancel->load() ? 1 : 0;
}

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

std::size_t fetchPage(const std::string& url, std::vector<char>& pageBuffer,
                      const std::atomic<bool>* cancel) {
    pageBuffer.assign(kPageBufferSize, '\0');
    initCurlOnce();
    CURL* curl = curl_easy_init();
    if (!curl)
        return 0;
    Sink sink{&pageBuffer, 0, cancel};
    // Always from the server: no cache of ours, and caching proxies are told to revalidate.
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kSearchAgent);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A server that stops answering must not keep the search (and its window) forever.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, storeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkCancel);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &sink);

    curl_easy_perform(curl); // any failure keeps what was stored
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    return sink.total;
}

} // namespace tw::finder

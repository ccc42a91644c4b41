/* The floor under the Linux build's peak memory: a bare C program linked
   with Debian's libcurl that downloads one body into nothing.
     curl_floor URL */
#include <curl/curl.h>

static size_t Sink(char* data, size_t size, size_t count, void* user) {
  (void)data;
  (void)user;
  return size * count;
}

int main(int argc, char** argv) {
  if (argc != 2 || curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 2;
  CURL* easy = curl_easy_init();
  if (!easy) return 2;
  curl_easy_setopt(easy, CURLOPT_URL, argv[1]);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Sink);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 128L * 1024); /* as the updater's port */
  CURLcode rc = curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  curl_global_cleanup();
  return rc == CURLE_OK ? 0 : 1;
}

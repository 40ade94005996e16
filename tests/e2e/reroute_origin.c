// Sends the program's requests for one origin to another, as a name service and a certificate
// that lead to a stand-in would: preloaded before the program, this definition of
// curl_easy_setopt rewrites every request URL (CURLOPT_URL) that starts with the origin in
// REROUTE_FROM, followed by "/" or nothing, to start with REROUTE_TO instead, and hands every
// call on to the library's own definition. The program still chooses the origin itself.
// With STAND_IN_CA naming a file of certificates, every request trusts those in place of the
// system's file, as a machine whose trust store holds a stand-in's authority would: the library
// names that file as its own default (curl_version_info), and every request is given it
// (CURLOPT_CAINFO) as it is given its URL. The program still checks the certificate and the name
// its peer presents.
#define _GNU_SOURCE
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

typedef CURLcode (*SetOpt)(CURL*, CURLoption, ...);

static const char* Rerouted(const char* url, char* buf, size_t size) {
  const char* from = getenv("REROUTE_FROM");
  const char* to = getenv("REROUTE_TO");
  if (url == NULL || from == NULL || to == NULL || *from == '\0') return url;
  const size_t n = strlen(from);
  if (strncmp(url, from, n) != 0 || (url[n] != '\0' && url[n] != '/')) return url;
  if (strlen(to) + strlen(url + n) + 1 > size) return url;
  strcpy(buf, to);
  strcat(buf, url + n);
  return buf;
}

static const char* StandInAuthority(void) {
  const char* authority = getenv("STAND_IN_CA");
  return authority != NULL && *authority != '\0' ? authority : NULL;
}

static void* Next(const char* name) {
  void* next = dlsym(RTLD_NEXT, name);
  if (next == NULL) {
    // A library the program opened itself, outside the global scope.
    void* curl = dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD);
    if (curl == NULL) curl = dlopen("libcurl.so.4", RTLD_LAZY);
    if (curl != NULL) next = dlsym(curl, name);
  }
  return next;
}

curl_version_info_data* curl_version_info(CURLversion age) {
  typedef curl_version_info_data* (*VersionInfo)(CURLversion);
  static VersionInfo next = NULL;
  static curl_version_info_data with_stand_in;
  if (next == NULL) next = (VersionInfo)Next("curl_version_info");
  if (next == NULL) return NULL;
  curl_version_info_data* info = next(age);
  const char* authority = StandInAuthority();
  if (info == NULL || authority == NULL || info->age < CURLVERSION_NINTH) return info;
  with_stand_in = *info;
  with_stand_in.cainfo = authority;
  return &with_stand_in;
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  static SetOpt next = NULL;
  if (next == NULL) next = (SetOpt)Next("curl_easy_setopt");
  if (next == NULL) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = next(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    void* value = va_arg(args, void*);
    char buf[8192];
    // libcurl keeps its own copy of the URL.
    if (option == CURLOPT_URL) value = (void*)Rerouted((const char*)value, buf, sizeof buf);
    result = next(handle, option, value);
    const char* authority = StandInAuthority();
    if (option == CURLOPT_URL && result == CURLE_OK && authority != NULL) {
      result = next(handle, CURLOPT_CAINFO, authority);
    }
  } else if (option < CURLOPTTYPE_OFF_T) {
    result = next(handle, option, va_arg(args, void (*)(void)));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = next(handle, option, va_arg(args, curl_off_t));
  } else {
    result = next(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return result;
}

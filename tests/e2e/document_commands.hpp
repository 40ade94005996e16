#pragma once
// The document commands run through the built program against the fake service, with the
// documents they are given written here and the tools that judge their outputs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "e2e/uxm_test.hpp"
#include "fake/fake_service.hpp"
#include "support/classic_pdf.hpp"
#include "support/external_tool.hpp"

namespace norvanta::e2e {

// A one-page PDF written byte by byte; `catalog_extra` goes into the catalog, `page_extra` into
// the page, `more` are the objects after the page (numbered from 4).
inline std::string DocumentPdf(const std::string& catalog_extra = "", const std::string& page_extra = "",
                               const std::vector<std::string>& more = {}, const std::string& trailer_extra = "") {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R" + catalog_extra + " >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << >>" + page_extra + " >>",
  };
  objects.insert(objects.end(), more.begin(), more.end());
  return test_support::ClassicPdf(objects, trailer_extra);
}

// Keccak-256 (the original padding, not SHA3-256) written out in Python, independently of the
// program's own digest code, as "0x" and lower-case hex of the file at argv[1].
inline constexpr const char* kKeccakScript = R"(
import sys
RC = [0x1, 0x8082, 0x800000000000808A, 0x8000000080008000, 0x808B, 0x80000001, 0x8000000080008081,
      0x8000000000008009, 0x8A, 0x88, 0x80008009, 0x8000000A, 0x8000808B, 0x800000000000008B,
      0x8000000000008089, 0x8000000000008003, 0x8000000000008002, 0x8000000000000080, 0x800A,
      0x800000008000000A, 0x8000000080008081, 0x8000000000008080, 0x80000001, 0x8000000080008008]
ROT = [[0, 36, 3, 41, 18], [1, 44, 10, 45, 2], [62, 6, 43, 15, 61], [28, 55, 25, 21, 56], [27, 20, 39, 8, 14]]
M = (1 << 64) - 1
def rol(v, n):
    return ((v << n) | (v >> (64 - n))) & M if n else v
def permute(a):
    for rc in RC:
        c = [a[x][0] ^ a[x][1] ^ a[x][2] ^ a[x][3] ^ a[x][4] for x in range(5)]
        d = [c[(x - 1) % 5] ^ rol(c[(x + 1) % 5], 1) for x in range(5)]
        a = [[a[x][y] ^ d[x] for y in range(5)] for x in range(5)]
        b = [[0] * 5 for _ in range(5)]
        for x in range(5):
            for y in range(5):
                b[y][(2 * x + 3 * y) % 5] = rol(a[x][y], ROT[x][y])
        a = [[b[x][y] ^ ((~b[(x + 1) % 5][y]) & b[(x + 2) % 5][y]) for y in range(5)] for x in range(5)]
        a[0][0] ^= rc
    return a
data = bytearray(open(sys.argv[1], 'rb').read()) + b'\x01'
while len(data) % 136:
    data.append(0)
data[-1] |= 0x80
a = [[0] * 5 for _ in range(5)]
for i in range(0, len(data), 136):
    for j in range(17):
        a[j % 5][j // 5] ^= int.from_bytes(data[i + 8 * j:i + 8 * j + 8], 'little')
    a = permute(a)
sys.stdout.write('0x' + b''.join(a[j % 5][j // 5].to_bytes(8, 'little') for j in range(4)).hex())
)";

inline std::string IndependentKeccak256(const std::filesystem::path& file) {
  return test_support::RunTool({"python3", "-c", kKeccakScript, file.string()}).output;
}

class CommandsOnDocuments : public UxmTest {
 protected:
  CommandsOnDocuments() : UxmTest({fake::Base::Api, fake::Base::Store}) {
    service_args = {"--api", fake.Url(fake::Base::Api)};
  }

  // Writes a file into the test's folder and returns its path.
  std::string Put(const std::string& name, const std::string& bytes) {
    auto path = scratch.dir() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  std::filesystem::path Path(const std::string& name) const { return scratch.dir() / name; }

  // Requests that reached the service beyond the configuration fetch.
  std::vector<fake::Request> CommandRequests() const {
    std::vector<fake::Request> out;
    for (auto& r : fake.Journal()) {
      if (r.Path() != "/config") out.push_back(r);
    }
    return out;
  }
};

}  // namespace norvanta::e2e

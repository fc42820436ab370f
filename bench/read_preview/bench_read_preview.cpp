// An image preview against `base64 -w0`, on a file of 38 MiB made for the run.
//
// Both run the same way: a fresh process is started, does its work, writes its whole output
// to /dev/null and ends; the wall time is taken from start to end, the processor time and
// the peak memory (its maximum resident set) come from wait4. Our child is this program in its --preview-once
// mode: it calls read_preview through the command dispatcher on a task thread, exactly as
// the window does, and the answer is wrapped for the page by the same envelope code as the
// window's. Runs alternate ours and base64; medians are printed. Our peak memory above what
// the same child takes for a tiny image is printed beside the size of the data URL, the
// least any answer that holds it can take.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/dispatcher.h"
#include "commands/envelope.h"
#include "core/json.h"
#include "core/task_pool.h"
#include "measure.h"

namespace {

using dorvane::bench::median;
using dorvane::bench::Sample;
namespace commands = dorvane::commands;

// Hands the page's text of the outcome to a promise, wrapped as the window's responder does.
class PageResponder final : public commands::Responder {
 public:
  explicit PageResponder(std::promise<std::string>* done) : m_done(done) {}
  void resolve(std::string json_text) override {
    m_done->set_value(commands::ascii_json(commands::ok_envelope(json_text)));
  }
  void reject(std::string text) override { m_done->set_value(commands::ascii_json(commands::err_envelope(text))); }
  std::string answer_head() const override { return std::string(commands::kOkEnvelopeHead); }
  void resolve_written(std::string head_and_answer, bool ascii) override {
    m_done->set_value(commands::close_ok_envelope(std::move(head_and_answer), ascii));
  }

 private:
  std::promise<std::string>* m_done;
};

int preview_once(const char* path) {
  static auto* pool = new dorvane::TaskPool(1);
  dorvane::AppHandle app;
  app.tasks = pool;
  std::promise<std::string> done;
  auto answer = done.get_future();
  commands::Request request;
  request.name = "read_preview";
  request.payload.json = dorvane::Json{{"path", path}, {"hex", false}};
  request.responder = std::make_unique<PageResponder>(&done);
  if (!commands::dispatch_command(app, request)) return 1;
  const std::string text = answer.get();
  if (!text.starts_with(R"({"ok":{"kind":"image")")) {
    std::fprintf(stderr, "not an image answer: %.200s\n", text.c_str());
    return 1;
  }
  size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = ::write(1, text.data() + off, text.size() - off);
    if (n <= 0) return 1;
    off += static_cast<size_t>(n);
  }
  std::_Exit(0);  // the task threads are left running, as the window leaves them
}

// A PNG signature and then random bytes: the preview never looks inside an image, and
// random bytes are what a compressed image looks like to the encoder. Written a piece at a
// time: the children's peak memory counts this process's own peak from before they started.
void make_image(const std::string& path, long size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::mt19937_64 rng(42);
  std::vector<char> piece(1 << 20);
  for (long done = 0; done < size;) {
    for (size_t i = 0; i + 8 <= piece.size(); i += 8) {
      const std::uint64_t v = rng();
      std::memcpy(piece.data() + i, &v, 8);
    }
    if (done == 0) std::memcpy(piece.data(), "\x89PNG\r\n\x1a\n", 8);
    const size_t len = static_cast<size_t>(std::min<long>(size - done, static_cast<long>(piece.size())));
    if (::write(fd, piece.data(), len) != static_cast<ssize_t>(len)) {
      std::perror(path.c_str());
      std::exit(1);
    }
    done += static_cast<long>(len);
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--preview-once") == 0) return preview_once(argv[2]);

  int runs = 9;
  long size = 38L << 20;
  const char* tmp = std::getenv("TMPDIR");
  std::string parent = tmp && *tmp ? tmp : "/tmp";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--size") == 0) size = std::atol(argv[i + 1]);
    else if (std::strcmp(argv[i], "--dir") == 0) parent = argv[i + 1];
  }
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';

  std::string dir = parent + "/dorvane-bench-preview-XXXXXX";
  if (!::mkdtemp(dir.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string big = dir + "/photo.png";
  const std::string tiny = dir + "/tiny.png";
  make_image(big, size);
  make_image(tiny, 16);
  const double url_mib = static_cast<double>(std::string_view("data:image/png;base64,").size() +
                                             static_cast<size_t>(size + 2) / 3 * 4) /
                         1048576.0;

  const std::vector<std::string> ours = {self, "--preview-once", big};
  const std::vector<std::string> base64 = {"base64", "-w0", big};
  // One warm-up each so that both read from a warm cache, then alternate.
  dorvane::bench::run_measured(ours);
  dorvane::bench::run_measured(base64);
  std::vector<double> our_ms, our_cpu, our_rss, tiny_rss, ref_ms, ref_cpu, ref_rss;
  for (int r = 0; r < runs; ++r) {
    const Sample a = dorvane::bench::run_measured(ours);
    const Sample b = dorvane::bench::run_measured(base64);
    tiny_rss.push_back(dorvane::bench::run_measured({self, "--preview-once", tiny}).rss_mib);
    our_ms.push_back(a.ms);
    our_cpu.push_back(a.cpu_ms);
    our_rss.push_back(a.rss_mib);
    ref_ms.push_back(b.ms);
    ref_cpu.push_back(b.cpu_ms);
    ref_rss.push_back(b.rss_mib);
  }
  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);

  std::printf("image: %s, %.1f MiB; %d runs each, alternating ours / base64 -w0, warm cache; output to /dev/null\n",
              big.c_str(), static_cast<double>(size) / 1048576.0, runs);
  // Wall time is what a user waits for; on a busy machine it also counts the waits for a
  // processor, which our two threads (the caller and the task) meet more often than
  // base64's one, so the processor time is printed too.
  std::printf("%-10s %10s %10s %8s   %s\n", "", "ours", "base64", "ratio", "(medians)");
  std::printf("%-10s %10.1f %10.1f %8.2f\n", "wall ms", median(our_ms), median(ref_ms),
              median(our_ms) / median(ref_ms));
  std::printf("%-10s %10.1f %10.1f %8.2f\n", "cpu ms", median(our_cpu), median(ref_cpu),
              median(our_cpu) / median(ref_cpu));
  std::printf("%-10s %10.1f %10.1f\n", "peak MiB", median(our_rss), median(ref_rss));
  const double extra = median(our_rss) - median(tiny_rss);
  std::printf("ours above a tiny image's run: %.1f MiB; the data URL: %.1f MiB; load average %.1f\n", extra, url_mib,
              load[0]);
  const std::string cmd = "rm -rf '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
  return 0;
}

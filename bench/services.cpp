// The desktop services' file helpers against the bare system calls that do the same work in the same
// folder: write_atomically against open/write/fsync/rename/fsync of the folder, read_regular_file against
// open/fstat/read. The difference is what the private-file checks and the bounds cost.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "corvenzo/local_file/local_file.hpp"
#include "corvenzo/services/write_atomically.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// On the disk the benchmarks use (a memory file system would make syncing free and the ratio meaningless).
const test_support::TempDir& folder() {
  static const test_support::TempDir dir = [] {
    fs::path parent;
    if (const char* env = std::getenv("CORVENZO_BENCH_DIR")) parent = env;
    if (!parent.empty()) fs::create_directories(parent);
    return test_support::TempDir("corvenzo-bench-services", parent);
  }();
  return dir;
}

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::exit(1);
}

void BM_WriteAtomically(benchmark::State& state) {
  const std::string content(static_cast<size_t>(state.range(0)), 'x');
  const std::string target = folder().file("atomic.bin");
  for (auto _ : state)
    test_support::must(corvenzo::services::write_atomically(target, content));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_WriteAtomically)->Arg(4 << 10)->Arg(1 << 20)->UseRealTime();

void BM_RawAtomicWrite(benchmark::State& state) {
  const std::string content(static_cast<size_t>(state.range(0)), 'x');
  const std::string target = folder().file("raw.bin");
  const std::string temp = folder().file(".tmpRAW000");
  for (auto _ : state) {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) die("open");
    size_t done = 0;
    while (done < content.size()) {
      ssize_t n = ::write(fd, content.data() + done, content.size() - done);
      if (n <= 0) die("write");
      done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) die("fsync");
    ::close(fd);
    if (::rename(temp.c_str(), target.c_str()) != 0) die("rename");
    int dir = ::open(folder().path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0) die("fsync folder");
    ::close(dir);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RawAtomicWrite)->Arg(4 << 10)->Arg(1 << 20)->UseRealTime();

const std::string& read_source() {
  static const std::string path = [] {
    const std::string p = folder().file("read.bin");
    test_support::must(corvenzo::services::write_atomically(p, std::string(1 << 20, 'r')));
    return p;
  }();
  return path;
}

void BM_ReadRegularFile(benchmark::State& state) {
  const std::string& path = read_source();
  for (auto _ : state) {
    auto bytes = test_support::must(corvenzo::local_file::read_regular_file(path, 25 << 20));
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) << 20);
}
BENCHMARK(BM_ReadRegularFile);

// A whole file read with plain system calls into the buffer that `allocate(size)` gives.
template <class Allocate>
auto raw_read(const std::string& path, Allocate allocate) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("open");
  struct stat st;
  if (::fstat(fd, &st) != 0) die("fstat");
  const size_t size = static_cast<size_t>(st.st_size);
  auto bytes = allocate(size);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, &bytes[0] + done, size - done);
    if (n <= 0) die("read");
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return bytes;
}

void BM_RawRead(benchmark::State& state) {
  const std::string& path = read_source();
  for (auto _ : state) {
    auto bytes = raw_read(path, [](size_t size) { return std::string(size, '\0'); });
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) << 20);
}
BENCHMARK(BM_RawRead);

// The same into a buffer that is never cleared: the floor of what reading the bytes costs.
void BM_RawReadUncleared(benchmark::State& state) {
  const std::string& path = read_source();
  for (auto _ : state) {
    auto bytes = raw_read(path, [](size_t size) { return std::unique_ptr<char[]>(new char[size]); });
    benchmark::DoNotOptimize(bytes.get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) << 20);
}
BENCHMARK(BM_RawReadUncleared);

}  // namespace

BENCHMARK_MAIN();

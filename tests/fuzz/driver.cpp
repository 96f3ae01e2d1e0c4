// A small coverage-guided mutation fuzzer for targets written to libFuzzer's interface
// (LLVMFuzzerTestOneInput). The core is built by g++ with AddressSanitizer, UndefinedBehaviorSanitizer
// and -fsanitize-coverage=trace-pc, whose callback below records the edges an input reaches; clang's
// libFuzzer cannot take its place, since clang 14 does not compile std::expected against libstdc++ 12.
//
//   <target> [-max_total_time=S] [-runs=N] [-seed=N] [-artifact_prefix=P] SEED_FILE_OR_FOLDER...
//
// Runs every seed, then mutates the corpus until the time or the runs are used up. An input that
// reaches an edge no earlier input reached joins the corpus. A sanitizer report ends the run with
// the sanitizer's failure and leaves the input in <P>crash-<hash>.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sanitizer/common_interface_defs.h>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

constexpr std::size_t kMapSize = 1 << 16;
// As libFuzzer's default: long enough for nesting past any limit, short enough for many runs a second.
constexpr std::size_t kMaxMutated = 4096;

// Hit counts by edge (the hash of a block and the one before it) for the current input, and the
// edges it reached, so that a run costs what it reached rather than the whole map.
std::uint8_t coverage[kMapSize];
std::uint32_t touched[kMapSize];
std::size_t touched_count = 0;
thread_local std::uintptr_t previous_block = 0;

} // namespace

extern "C" void __sanitizer_cov_trace_pc() {
    auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    auto edge = (pc ^ previous_block) % kMapSize;
    if (coverage[edge] == 0)
        touched[touched_count++] = static_cast<std::uint32_t>(edge);
    if (coverage[edge] != 255)
        ++coverage[edge];
    previous_block = pc >> 1;
}

namespace {

using Input = std::string;

struct Options {
    double max_seconds = 0;
    std::uint64_t max_runs = 0;
    std::uint64_t seed = 0;
    std::string artifact_prefix = "./";
    std::vector<std::filesystem::path> seeds;
};

// What the crash callback writes out.
const Input* current = nullptr;
std::string crash_prefix;

std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : bytes)
        h = (h ^ c) * 1099511628211ULL;
    return h;
}

void save_crash() {
    if (!current)
        return;
    char name[32];
    std::snprintf(name, sizeof name, "crash-%016llx", static_cast<unsigned long long>(fnv1a(*current)));
    auto path = crash_prefix + name;
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(current->data(), 1, current->size(), f);
        std::fclose(f);
        std::fprintf(stderr, "fuzz: the crashing input is in %s\n", path.c_str());
    }
}

// Buckets of hit counts, as AFL keeps them: a loop that runs 4 times and one that runs 40 differ.
std::uint8_t bucket(std::uint8_t hits) {
    if (hits <= 3)
        return hits;
    if (hits <= 7)
        return 4;
    if (hits <= 15)
        return 8;
    if (hits <= 31)
        return 16;
    if (hits <= 127)
        return 32;
    return 128;
}

class Fuzzer {
  public:
    explicit Fuzzer(std::uint64_t seed) : random_(seed) {}

    // Runs one input; true when it reached something new.
    bool run(const Input& input) {
        previous_block = 0;
        current = &input;
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
        current = nullptr;
        ++runs_;
        bool fresh = false;
        for (std::size_t t = 0; t < touched_count; ++t) {
            auto i = touched[t];
            auto b = bucket(coverage[i]);
            coverage[i] = 0;
            if ((seen_[i] & b) == 0) {
                if (!seen_[i])
                    ++edges_;
                seen_[i] |= b;
                fresh = true;
            }
        }
        touched_count = 0;
        return fresh;
    }

    void add(Input input) { corpus_.push_back(std::move(input)); }
    bool empty() const { return corpus_.empty(); }

    void step() {
        Input input = corpus_[pick(corpus_.size())];
        auto rounds = 1 + pick(4);
        for (std::size_t i = 0; i < rounds; ++i)
            mutate(input);
        if (input.size() > kMaxMutated)
            input.resize(kMaxMutated);
        if (run(input))
            corpus_.push_back(std::move(input));
    }

    std::uint64_t runs() const { return runs_; }
    std::size_t edges() const { return edges_; }
    std::size_t corpus_size() const { return corpus_.size(); }

  private:
    std::size_t pick(std::size_t n) {
        return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
    }

    // A chunk of some corpus input: how keys, escapes and brackets travel between inputs.
    std::string_view chunk() {
        const auto& other = corpus_[pick(corpus_.size())];
        if (other.empty())
            return {};
        auto at = pick(other.size());
        auto len = 1 + pick(std::min<std::size_t>(other.size() - at, 64));
        return std::string_view(other).substr(at, len);
    }

    void mutate(Input& s) {
        static const char special[] = {'\0', '\x1b', '\\', '"',  '{',    '}',    '[',   ']', ',',
                                       ':',  '?',    ';',  'h',  'l',    '-',    '+',   '.', 'e',
                                       '0',  '9',    '\n', '\r', '\x7f', '\xff', '\xc3'};
        static const char* numbers[] = {"0",
                                        "-1",
                                        "65535",
                                        "65536",
                                        "32767",
                                        "32768",
                                        "2147483648",
                                        "-2147483649",
                                        "9223372036854775808",
                                        "18446744073709551616",
                                        "1e999",
                                        "1.5",
                                        "-0",
                                        "4294967296"};
        switch (pick(9)) {
        case 0:
            if (!s.empty())
                s[pick(s.size())] ^= static_cast<char>(1u << pick(8));
            break;
        case 1:
            if (!s.empty())
                s[pick(s.size())] = special[pick(sizeof special)];
            break;
        case 2:
            s.insert(pick(s.size() + 1), 1, special[pick(sizeof special)]);
            break;
        case 3:
            if (!s.empty()) {
                auto at = pick(s.size());
                s.erase(at, 1 + pick(std::min<std::size_t>(s.size() - at, 16)));
            }
            break;
        case 4: {
            // A repeated piece: nesting, long numbers, long runs of one escape.
            if (s.empty())
                break;
            auto at = pick(s.size());
            auto piece = s.substr(at, 1 + pick(std::min<std::size_t>(s.size() - at, 8)));
            std::string repeated;
            for (auto n = 1 + pick(pick(2) ? 16 : 1024); n > 0; --n)
                repeated += piece;
            s.insert(at, repeated);
            break;
        }
        case 5:
            s.insert(pick(s.size() + 1), chunk());
            break;
        case 6: {
            auto number = std::string_view(numbers[pick(std::size(numbers))]);
            auto at = pick(s.size() + 1);
            auto end = at;
            while (end < s.size() && (std::isdigit(static_cast<unsigned char>(s[end])) || s[end] == '-'))
                ++end;
            s.replace(at, end - at, number);
            break;
        }
        case 7: {
            // Cross-over: this input's start, another's end.
            const auto& other = corpus_[pick(corpus_.size())];
            s = s.substr(0, pick(s.size() + 1)) + other.substr(pick(other.size() + 1));
            break;
        }
        default:
            if (!s.empty())
                s.resize(pick(s.size()));
            break;
        }
    }

    std::mt19937_64 random_;
    std::vector<Input> corpus_;
    std::uint8_t seen_[kMapSize] = {};
    std::size_t edges_ = 0;
    std::uint64_t runs_ = 0;
};

bool flag(std::string_view arg, std::string_view name, std::string& value) {
    if (!arg.starts_with(name) || arg.size() <= name.size() || arg[name.size()] != '=')
        return false;
    value = std::string(arg.substr(name.size() + 1));
    return true;
}

std::vector<Input> read_seeds(const std::vector<std::filesystem::path>& places) {
    std::vector<std::filesystem::path> files;
    for (const auto& p : places) {
        std::error_code ec;
        if (std::filesystem::is_directory(p, ec)) {
            for (const auto& e : std::filesystem::recursive_directory_iterator(p, ec))
                if (e.is_regular_file())
                    files.push_back(e.path());
        } else if (std::filesystem::is_regular_file(p, ec)) {
            files.push_back(p);
        } else {
            std::fprintf(stderr, "fuzz: no seeds at %s\n", p.c_str());
        }
    }
    std::sort(files.begin(), files.end());
    std::vector<Input> out;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string value;
        if (flag(arg, "-max_total_time", value))
            o.max_seconds = std::strtod(value.c_str(), nullptr);
        else if (flag(arg, "-runs", value))
            o.max_runs = std::strtoull(value.c_str(), nullptr, 10);
        else if (flag(arg, "-seed", value))
            o.seed = std::strtoull(value.c_str(), nullptr, 10);
        else if (flag(arg, "-artifact_prefix", value))
            o.artifact_prefix = value;
        else if (arg.starts_with("-"))
            std::fprintf(stderr, "fuzz: unknown flag %s ignored\n", argv[i]);
        else
            o.seeds.emplace_back(arg);
    }
    if (o.seed == 0)
        o.seed = std::random_device{}();
    crash_prefix = o.artifact_prefix;
    __sanitizer_set_death_callback(save_crash);

    auto started = std::chrono::steady_clock::now();
    Fuzzer fuzzer(o.seed);
    auto seeds = read_seeds(o.seeds);
    if (seeds.empty())
        seeds.emplace_back();
    for (auto& s : seeds) {
        fuzzer.run(s);
        fuzzer.add(std::move(s));
    }
    std::fprintf(stderr, "fuzz: %zu seeds, %zu edges, seed %llu\n", fuzzer.corpus_size(), fuzzer.edges(),
                 static_cast<unsigned long long>(o.seed));
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    if (o.max_seconds <= 0 && o.max_runs == 0)
        o.max_seconds = 60;
    while ((o.max_seconds <= 0 || elapsed() < o.max_seconds) &&
           (o.max_runs == 0 || fuzzer.runs() < o.max_runs))
        fuzzer.step();
    std::fprintf(stderr, "fuzz: %llu runs in %.1f s, %zu edges, corpus of %zu: no failure\n",
                 static_cast<unsigned long long>(fuzzer.runs()), elapsed(), fuzzer.edges(),
                 fuzzer.corpus_size());
    return 0;
}

// Measures the tandrel client against libcurl itself on this machine, side
// by side in one run, against an nginx of its own on 127.0.0.1 over HTTPS:
// a large download against the curl command line, a rate-limited download,
// an idle manager against the old polling loop, many concurrent small GETs
// and hand-over latency against a plain libcurl multi loop; and over plain
// HTTP, 1,000 to 10,000 slow transfers at once (20 s each) against two
// libcurl loops, one on curl_multi_socket_action and epoll, one on perform
// and poll, to see what a waiting transfer costs as their number grows.
// Prints Markdown tables (minimum / median of each side), the ratios of the
// client to its reference round by round, and each target's verdict on
// their median: the sides of a round run next to each other, so load from
// elsewhere on a shared machine weighs on all. The large download is judged
// on the ratio of the minimums too, and one instrumented download of each
// side shows its file writes, where its CPU goes and the floor (see
// Profile.h). The slow transfers need a descriptor each (the benchmark
// raises its soft limit to the hard one): a count that the hard limit, the
// local port range or nginx's configuration cannot take is skipped, with a
// note.
//
// Usage: client-benchmark [--quick | --client-cost | --rate]
//   about 15 minutes on 2 cores, 10 of them for the slow transfers
//   --quick  a 256 MiB large file, fewer rounds and 1,000 slow transfers
//            only, once: about 1.5 minutes, for a first look
//   --client-cost  only what tandrel::Client costs beside NetworkRequest
//   --rate   only the request rate: about 2 minutes

#include "Harness.h"
#include "Profile.h"
#include "Roles.h"

#include <boost/filesystem.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace bench;
using namespace std::chrono_literals;

namespace {

// Sizes, counts and rounds for every section; the defaults make up the full run, and main() lowers
// some of them for --quick or sets one of the two flags that limit the run to one section.
struct Settings
{
    // Sizes in MiB are shifted left by 20 to get bytes, so the default 1024 gives a
    // 1,073,741,824-byte large.bin, the file checked byte for byte after each download.
    std::uintmax_t largeMiB = 1024;
    std::uintmax_t mediumMiB = 100;
    // Rounds per file size in section 1; each round runs one download of each side.
    int downloadRuns = 7;
    // The slow file is sent at slowRate, so its size sets the slow download's length: 10 MiB at 1
    // MiB/s is about 10 s.
    std::uintmax_t slowMiB = 10;
    // Passed to the Nginx constructor with slowManyRate; 1 << 20 is 1,048,576 bytes per second.
    long slowRate = 1 << 20; // bytes per second: about 10 s for slowMiB
    int slowRounds = 3;
    int idleSeconds = 5;
    // How many small GETs sections 4 and 4b start together; it is also the divisor that turns a
    // role's CPU seconds into microseconds per request.
    int manyCount = 1000;
    int manyRuns = 5;
    // Only the comparison of the two surfaces (--client-cost).
    bool clientCostOnly = false;
    // The request rate: requests in all, rounds, and how many at a time.
    int rateTotal = 20000;
    // Each round runs every side once at each in-flight count and each protocol.
    int rateRuns = 3;
    // At 500 in flight the blocking side is dropped, since it would need a thread per request.
    std::vector<int> rateInFlight = {1, 50, 500};
    // Only the request rate (--rate).
    bool rateOnly = false;
    // GETs per run of the hand-over-latency program; it reports medians and 90th percentiles over
    // them.
    int latencyCount = 300;
    int latencyRuns = 2;
    // Many slow transfers at once: each of slowManyBytes at slowManyRate
    // bytes per second, about 20 s.
    std::vector<int> slowManyCounts = {1000, 4000, 10000};
    // Each round runs all three sides once for each count that is not skipped.
    int slowManyRounds = 3;
    // The body size of many-slow/small.bin; with slowManyRate it gives 20000 / 1000 = 20 s per
    // transfer.
    std::size_t slowManyBytes = 20000;
    long slowManyRate = 1000;
};

// Takes a vector that has at least one value; minimumOf() is the form that accepts NaN entries and
// empty input.
double minimum(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

// Used for the highest completion rate and for the largest peak RSS of a side.
double maximum(const std::vector<double>& v)
{
    return *std::max_element(v.begin(), v.end());
}

// The middle value; for an even count, the mean of the two middle ones.
double median(std::vector<double> v)
{
    // Sorts a copy, since v is taken by value: {3, 1, 2} sorts to {1, 2, 3} and gives 2; {4, 1, 3,
    // 2} gives (2 + 3) / 2 = 2.5.
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The "key value" lines a role printed.
std::map<std::string, std::string> fields(const std::string& output)
{
    // A key is everything before the first space and its value everything after it, so "seconds
    // 20.4" maps "seconds" to "20.4"; a repeated key keeps its last value, and a line without a
    // space is ignored.
    std::map<std::string, std::string> found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        if (space != std::string::npos)
            found[line.substr(0, space)] = line.substr(space + 1);
    }
    return found;
}

// A role's "error ..." line, or the end of its output.
std::string errorLine(const std::string& output)
{
    // The first line that starts with "error " wins; its text after those six characters is
    // returned.
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 6, "error ") == 0)
            return line.substr(6);
    }
    // Without such a line the whole output is returned, or, when it is longer than 200 characters,
    // "..." and its last 200, so a report of a failed round stays one short line.
    return output.size() > 200 ? "..." + output.substr(output.size() - 200) : output;
}

// Reads one number a role printed; a missing key throws with the role's whole output, so the run
// stops with what the child said instead of printing a wrong figure.
double field(const Usage& u, const std::string& key)
{
    const auto all = fields(u.output);
    const auto found = all.find(key);
    if (found == all.end())
        throw std::runtime_error("a role did not report " + key + ":\n" + u.output);
    // std::stod throws std::invalid_argument when the value does not start with a number.
    return std::stod(found->second);
}

// Fills file with size bytes of a 1 MiB block computed once and written again and again; the last
// write is cut to what is left, so a 1024-byte file gets the block's first 1024 bytes.
void writePattern(const fs::path& file, std::uintmax_t size)
{
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 7 + i / 251) % 256);
    std::ofstream out(file.string(), std::ios::binary);
    for (std::uintmax_t left = size; left > 0;) {
        // Checked once per MiB, so an interrupt during a large file stops the writing between
        // blocks.
        checkInterrupted();
        const auto n = std::min<std::uintmax_t>(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    // The stream's state after all writes shows a failed write, such as a full disk, as one
    // exception naming the file.
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

// The 1-minute load average of the machine.
std::string loadAverage()
{
    // /proc/loadavg starts with the 1-minute average, read here as its first whitespace-separated
    // token.
    std::ifstream in("/proc/loadavg");
    std::string oneMinute;
    in >> oneMinute;
    // "unknown" when the file cannot be read, so the header and the closing line still print.
    return oneMinute.empty() ? "unknown" : oneMinute;
}

// "-" for NaN: a figure not measured.
std::string format(const char* pattern, double a)
{
    // NaN comes from medianOf() or minimumOf() over a side whose rounds were all lost, and from
    // the ratios built on them.
    if (std::isnan(a))
        return "-";
    char text[64];
    // The text is cut at 63 characters, which is enough for the one-number patterns used here.
    std::snprintf(text, sizeof text, pattern, a);
    return text;
}

// The "min / median" or "max / median" cell of a table, with each half formatted alike.
std::string pair(const char* pattern, double a, double b)
{
    return format(pattern, a) + " / " + format(pattern, b);
}

// a[i] / b[i] for each round i: the two sides of one round ran back to back
// (or side by side), so load from elsewhere on the machine weighs on both.
// A round that either side lost (NaN) is left out.
std::vector<double> perRound(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> ratios;
    // Stops at the shorter vector, so only rounds that both sides reached are paired.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (!std::isnan(a[i]) && !std::isnan(b[i]))
            ratios.push_back(a[i] / b[i]);
    }
    // For throughput the caller passes curl's wall times first: curl 2.0 s over tandrel 1.9 s
    // gives 1.053, above 1 when tandrel is faster.
    return ratios;
}

// The values that are not NaN.
std::vector<double> measured(const std::vector<double>& v)
{
    // Used before each statistic of the many slow transfers, where a lost round is kept as NaN.
    std::vector<double> found;
    for (double x : v) {
        if (!std::isnan(x))
            found.push_back(x);
    }
    return found;
}

// As median() and minimum(), NaN when there is no value.
double medianOf(const std::vector<double>& v)
{
    const std::vector<double> m = measured(v);
    // NaN instead of calling median() on nothing, so a count whose rounds all failed prints "-".
    return m.empty() ? NAN : median(m);
}

double minimumOf(const std::vector<double>& v)
{
    const std::vector<double> m = measured(v);
    return m.empty() ? NAN : minimum(m);
}

// 10000 as "10,000".
std::string grouped(long long n)
{
    // Inserts a comma every three digits from the right: "1234567" has 7 digits, so commas go at 4
    // and then 1, giving "1,234,567"; the loop ends once i is no longer above 0.
    std::string digits = std::to_string(n);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(static_cast<std::size_t>(i), ",");
    return digits;
}

// The local port range's size (net.ipv4.ip_local_port_range), 0 if unknown.
long localPorts()
{
    // The file holds the lowest and the highest port, such as "32768 60999", which gives 60999 -
    // 32768 + 1 = 28,232 ports.
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    long low = 0, high = -1;
    in >> low >> high;
    // A failed read leaves the stream failed and gives 0, which slowSkipReason() takes as unknown
    // and does not check.
    return in ? high - low + 1 : 0;
}

// Formats each round's ratio with two decimals, comma-separated, for the "round by round" lines.
std::string listed(const std::vector<double>& values)
{
    std::string text;
    for (double v : values)
        text += (text.empty() ? "" : ", ") + format("%.2f", v);
    return text;
}

// Runs the sections against one nginx in a temporary directory and collects a Target for each
// check. run() must come first; the sections print their tables as they go and push into targets,
// which verdicts() prints last. The large-download CPU medians carry from largeDownloads() to
// largeDownloadCpu(). Each role runs as a child process of this same executable.
class Suite
{
public:
    Suite(const Settings& settings, const fs::path& self, const fs::path& curl)
        : settings(settings)
        , self(self)
        , curl(curl)
    {
    }

    // Writes the served files, starts nginx, runs the sections the settings ask for and ends with
    // the table of targets.
    void run()
    {
        // Every file the sections fetch is written before nginx is started on the www directory.
        const fs::path www = temp.path() / "www";
        fs::create_directories(www / "slow");
        fs::create_directories(out());
        writePattern(www / "large.bin", settings.largeMiB << 20);
        writePattern(www / "medium.bin", settings.mediumMiB << 20);
        writePattern(www / "slow" / "slow.bin", settings.slowMiB << 20);
        writePattern(www / "small.bin", 1024);
        // "hello, world\n" is 13 bytes: the body section 7 asks for.
        std::ofstream((www / "rate.txt").string(), std::ios::binary) << "hello, world\n";
        fs::create_directories(www / "many-slow");
        writePattern(www / "many-slow" / "small.bin", settings.slowManyBytes);
        // Made only after the files exist; the two rates give the slow and the many-slow locations
        // their send speed.
        nginx = std::make_unique<Nginx>(temp.path() / "nginx", www, settings.slowRate, settings.slowManyRate);

        std::printf("client-benchmark: %s over HTTPS on 127.0.0.1; %ld cores online; load average %s at the start. "
                    "Times are wall clock; CPU is user + system of the whole client process.\n\n",
                    nginx->version().c_str(), sysconf(_SC_NPROCESSORS_ONLN), loadAverage().c_str());
        // Each section flushes stdout, so the tables show as they are made even when the output is
        // piped, and they reach the pipe before any error text on stderr.
        std::fflush(stdout);
        // --client-cost runs clientCost() alone, which includes secondClient(), and --rate runs
        // requestRate() alone; verdicts() runs in every mode, over whatever targets were pushed.
        const bool all = !settings.clientCostOnly && !settings.rateOnly;
        if (all) {
            // largeDownloads() has to run before largeDownloadCpu(), which reads the median CPU
            // times it leaves in largeCpu.
            largeDownloads();
            largeDownloadCpu();
            slowDownload();
            idle();
            manyTransfers();
        }
        if (all || settings.clientCostOnly)
            clientCost();
        if (all) {
            handOver();
            manySlowTransfers();
        }
        if (all || settings.rateOnly)
            requestRate();
        verdicts();
        // Other work on the machine shows in the spread between min and median.
        std::printf("\nLoad average at the end: %s\n", loadAverage().c_str());
    }

private:
    // One row of the final table: what is checked, the figure shown and whether it met its bound.
    struct Target
    {
        // The checked condition as it is printed, such as "Idle CPU <= 0.5 % of a core".
        std::string name;
        // Already formatted text: one ratio, a "median / minimums" pair, or why the check did not
        // run.
        std::string measured;
        // Only read by verdicts() when judged is true.
        bool met;
        // False for a target whose workload did not run.
        bool judged = true;
    };

    // Everything the children write, output logs and downloaded files alike, goes under the
    // temporary directory.
    fs::path out() const { return temp.path() / "out"; }

    // Runs this executable with "--role" and args, with 180 s as the default limit, and returns
    // what it used.
    Usage role(const std::vector<std::string>& args, std::chrono::milliseconds limit = 180s)
    {
        std::vector<std::string> argv{self.string(), "--role"};
        argv.insert(argv.end(), args.begin(), args.end());
        // The increasing counter gives each role an output file of its own: role-1.txt, role-2.txt
        // and so on.
        return bench::run(argv, out() / ("role-" + std::to_string(++children) + ".txt"), limit);
    }

    // The client's blocking download (a role) or the curl command line, of url into file.
    std::vector<std::string> downloadCommand(bool tandrel, const std::string& url, const fs::path& file) const
    {
        // The tandrel side is this executable again, running its "download" role.
        if (tandrel)
            return {self.string(), "--role", "download", url, file.string()};
        // The curl side: -s keeps it silent and -k skips the certificate check.
        return {curl.string(), "-sk", "-o", file.string(), url};
    }

    // One download of name into a fresh file, by the client or by curl; checks the size.
    Usage download(bool tandrel, const std::string& name, std::uintmax_t size)
    {
        // Each side writes to a fixed name, so repeated downloads reuse the same path.
        const fs::path target = out() / (tandrel ? "tandrel.bin" : "curl.bin");
        // Removed before and after, so the size check reads what this download wrote and the next
        // download starts from no file.
        fs::remove(target);
        const Usage u = bench::run(downloadCommand(tandrel, nginx->url("/" + name), target),
                                   out() / (tandrel ? "tandrel.txt" : "curl.txt"), 180s);
        const std::uintmax_t got = fs::file_size(target);
        fs::remove(target);
        // A short or long file throws instead of counting as a round, so a broken download cannot
        // pass for a fast one.
        if (got != size)
            throw std::runtime_error(name + ": " + std::to_string(got) + " bytes written instead of "
                                     + std::to_string(size));
        return u;
    }

    // One vector per figure, one entry per download, in the order they ran.
    struct Runs
    {
        std::vector<double> wall, cpu, rss;
        // Keeps the three vectors equal in length, which perRound() relies on when it pairs the
        // two sides' rounds.
        void add(const Usage& u)
        {
            wall.push_back(u.wallSeconds);
            cpu.push_back(u.cpuSeconds);
            rss.push_back(u.peakRssMiB);
        }
    };

    // Downloads the medium and then the large file, alternating the sides each round, prints both
    // sizes and pushes the throughput, CPU and RSS targets for the large one.
    void largeDownloads()
    {
        std::printf("### 1. Large download: %d alternating runs each, min / median\n\n", settings.downloadRuns);
        std::printf("| file | client | wall s | MiB/s | CPU s | peak RSS MiB |\n|---|---|---|---|---|---|\n");
        // Keyed by size in MiB, so the medium run's RSS can be compared with the large one's
        // afterwards.
        std::map<std::uintmax_t, Runs> tandrelRuns, curlRuns;
        for (const std::uintmax_t mib : {settings.mediumMiB, settings.largeMiB}) {
            const std::string name = mib == settings.largeMiB ? "large.bin" : "medium.bin";
            for (int r = 0; r < settings.downloadRuns; ++r) {
                // Alternates which goes first, so neither always follows the other.
                for (int turn = 0; turn < 2; ++turn) {
                    // r = 0 runs tandrel then curl, r = 1 curl then tandrel, and so on, so for an
                    // odd count tandrel goes first once more.
                    const bool tandrel = (r + turn) % 2 == 0;
                    (tandrel ? tandrelRuns : curlRuns)[mib].add(download(tandrel, name, mib << 20));
                }
            }
            for (const bool tandrel : {true, false}) {
                const Runs& runs = (tandrel ? tandrelRuns : curlRuns)[mib];
                std::printf("| %ju MiB | %s | %s | %s | %s | %s |\n", mib,
                            tandrel ? "tandrel blocking `download`" : "`curl -sk -o` (reference)",
                            pair("%.3f", minimum(runs.wall), median(runs.wall)).c_str(),
                            pair("%.0f", mib / minimum(runs.wall), mib / median(runs.wall)).c_str(),
                            pair("%.3f", minimum(runs.cpu), median(runs.cpu)).c_str(),
                            pair("%.1f", minimum(runs.rss), median(runs.rss)).c_str());
            }
            std::fflush(stdout);
        }
        const Runs& t = tandrelRuns[settings.largeMiB];
        const Runs& c = curlRuns[settings.largeMiB];
        // curl over tandrel wall time, so a value above 1 means tandrel downloaded faster in that
        // round.
        const std::vector<double> throughputs = perRound(c.wall, t.wall);
        // tandrel over curl CPU time, so a value below 1 means tandrel used less.
        const std::vector<double> cpus = perRound(t.cpu, c.cpu);
        // The median of the round ratios weighs both sides of a round alike;
        // the ratio of the minimums compares each side at its steadiest.
        const double throughput = median(throughputs);
        const double throughputOfMinimums = minimum(c.wall) / minimum(t.wall);
        const double cpu = median(cpus);
        const double cpuOfMinimums = minimum(t.cpu) / minimum(c.cpu);
        // The highest peak of each size: tandrel at 70.3 MiB for 1024 MiB against 69.8 MiB for 100
        // MiB is +0.5 MiB, which meets the 1 MiB bound.
        const double rssGrowth = maximum(t.rss) - maximum(tandrelRuns[settings.mediumMiB].rss);
        std::printf("\nRatios tandrel / curl at %ju MiB, round by round: throughput %s; CPU %s. "
                    "Median of the round ratios / ratio of the minimums: throughput %.3f / %.3f, CPU %.3f / %.3f. "
                    "Peak RSS of tandrel: %.1f MiB at %ju MiB, %.1f MiB at %ju MiB.\n\n",
                    settings.largeMiB, listed(throughputs).c_str(), listed(cpus).c_str(), throughput,
                    throughputOfMinimums, cpu, cpuOfMinimums, maximum(tandrelRuns[settings.mediumMiB].rss),
                    settings.mediumMiB, maximum(t.rss), settings.largeMiB);
        // Met only when both the median of the rounds and the ratio of the minimums reach 1.
        targets.push_back({"Large download throughput >= 1.00 x curl", pair("%.3f", throughput, throughputOfMinimums),
                           throughput >= 1.0 && throughputOfMinimums >= 1.0});
        targets.push_back({"Large download CPU <= 1.00 x curl", pair("%.3f", cpu, cpuOfMinimums),
                           cpu <= 1.0 && cpuOfMinimums <= 1.0});
        // Index 0 is tandrel and index 1 is curl; largeDownloadCpu() reads both.
        largeCpu = {median(t.cpu), median(c.cpu)};
        // "Flat": no more than a page-cache-independent 1 MiB of growth.
        targets.push_back({"Large download RSS flat (" + std::to_string(settings.mediumMiB) + " MiB vs "
                               + std::to_string(settings.largeMiB) + " MiB)",
                           format("%+.1f MiB", rssGrowth), rssGrowth <= 1.0});
        std::fflush(stdout);
    }

    // Where the large download's CPU goes, for one download of each side:
    // its file writes, the kernel's share for the page-cache copy and for
    // zeroing, and the floor of decryption plus one copy into the page cache.
    void largeDownloadCpu()
    {
        const std::uintmax_t mib = settings.largeMiB;
        const std::string url = nginx->url("/large.bin");
        std::printf("### 1b. Where the CPU of the %ju MiB download goes, one instrumented download each\n\n", mib);
        std::printf("| client | file writes | writes not at a 4 KiB boundary (but the last) | page-cache copy %% "
                    "| kernel zeroing %% | TLS library %% |\n|---|---|---|---|---|---|\n");
        // Only the tandrel side sets this; curl's writes are printed without being judged.
        bool aligned = true;
        bool counted = false;
        bool profiled = false;
        for (const bool tandrel : {true, false}) {
            const fs::path target = out() / "instrumented.bin";
            const std::vector<std::string> command = downloadCommand(tandrel, url, target);
            FileWrites writes;
            // A false return marks the writes as not counted, and the row shows "-".
            counted = countWrites(command, target, out(), writes);
            // The instrumented download is removed before the profiled one, and that one again
            // after it, so each starts from no file.
            fs::remove(target);
            CpuShares shares;
            // The same command runs a second time under the profiler, so write counting and
            // profiling each measure a download of their own.
            profiled = profileCpu(command, out(), shares);
            fs::remove(target);
            if (tandrel)
                aligned = writes.unalignedBeforeLast == 0;
            std::printf("| %s | %s | %s | %s | %s | %s |\n",
                        tandrel ? "tandrel blocking `download`" : "`curl -sk -o` (reference)",
                        counted ? std::to_string(writes.calls).c_str() : "-",
                        counted ? std::to_string(writes.unalignedBeforeLast).c_str() : "-",
                        profiled ? format("%.1f", shares.pageCacheCopy).c_str() : "-",
                        profiled ? format("%.1f", shares.zeroing).c_str() : "-",
                        profiled ? format("%.1f", shares.crypto).c_str() : "-");
        }
        if (!counted)
            std::printf("\n(strace is not installed: no write counts)\n");
        if (!profiled)
            std::printf("\n(perf is missing or may not sample here: no CPU shares)\n");
        // The alignment target exists only when writes were counted; otherwise it is left out of
        // the table entirely.
        if (counted)
            targets.push_back({"Every write of the large download but the last at a 4 KiB boundary",
                               aligned ? "yes" : "no", aligned});

        // The floor: decrypting the body, and writing it once into the page cache.
        const std::string cipher = negotiatedCipher(curl, url, out());
        // Bytes per second for that cipher; a value of 0 or less means it could not be measured
        // and sends control to the note without a floor.
        const double decrypt = cipherBytesPerSecond(cipher, out());
        const fs::path copy = out() / "page-cache.bin";
        // A role that writes mib MiB to a file gives the CPU cost of one copy into the page cache,
        // without any network or TLS work.
        const Usage written = role({"write-file", copy.string(), std::to_string(mib)});
        fs::remove(copy);
        const double bytes = static_cast<double>(mib << 20);
        if (decrypt > 0) {
            // Decryption time plus the copy's CPU: 1024 MiB at 2048 MiB/s is 0.5 s, plus a 0.3 s
            // copy gives a floor of 0.8 s.
            const double floor = bytes / decrypt + written.cpuSeconds;
            // The share above the floor is (median CPU - floor) / median CPU: 1.0 s against a 0.8
            // s floor is 20 %.
            std::printf("\nFloor: %s decryption at %.0f MiB/s (openssl speed, 16 KiB records) %.3f s + one copy into "
                        "the page cache (%ju MiB in aligned 64 KiB writes) %.3f s = %.3f s of CPU. Above it (median "
                        "CPU): tandrel %.3f s (%.0f %%), curl %.3f s (%.0f %%).\n\n",
                        cipher.c_str(), decrypt / (1 << 20), bytes / decrypt, mib, written.cpuSeconds, floor,
                        largeCpu[0] - floor, 100 * (largeCpu[0] - floor) / largeCpu[0], largeCpu[1] - floor,
                        100 * (largeCpu[1] - floor) / largeCpu[1]);
        } else {
            std::printf("\n(the cipher or openssl speed is unknown: no floor; one copy into the page cache costs "
                        "%.3f s)\n\n",
                        written.cpuSeconds);
        }
        std::fflush(stdout);
    }

    // Downloads the slow file with and without a Content-Length, both sides at once in each round,
    // checks each file's size and pushes the two CPU targets.
    void slowDownload()
    {
        // Seconds at the server's rate: 10 MiB at 1 MiB/s is 10 s.
        const double expected = static_cast<double>(settings.slowMiB << 20) / settings.slowRate;
        std::printf("### 2. Slow download: %ju MiB at %ld KiB/s (about %.0f s), with and without a length; "
                    "the four transfers side by side, %d rounds, min / median\n\n",
                    settings.slowMiB, settings.slowRate >> 10, expected, settings.slowRounds);
        // [chunked][tandrel]
        Runs runs[2][2];
        // Three times the expected time plus 30 s: 10 s gives a limit of 60,000 ms, and --quick's
        // 3 MiB gives 39,000 ms.
        const auto limit = std::chrono::milliseconds(static_cast<long long>(expected * 1000 * 3 + 30000));
        // Names the output and log files, such as "slow-chunked-tandrel"; with four running
        // together, each needs names of its own.
        const auto name = [](int chunked, int tandrel) {
            return std::string("slow-") + (chunked ? "chunked-" : "") + (tandrel ? "tandrel" : "curl");
        };
        for (int r = 0; r < settings.slowRounds; ++r) {
            // All at once: the rate limit, not the CPU, sets the pace.
            std::vector<std::unique_ptr<Child>> children;
            for (int chunked = 0; chunked < 2; ++chunked) {
                const std::string url = nginx->url(chunked ? "/slow-chunked/slow.bin" : "/slow/slow.bin");
                for (int tandrel = 0; tandrel < 2; ++tandrel) {
                    const fs::path file = out() / (name(chunked, tandrel) + ".bin");
                    // Pushed in the order chunked * 2 + tandrel, the index the waits below use: 0
                    // is curl with a length and 3 is tandrel chunked.
                    children.push_back(std::make_unique<Child>(downloadCommand(tandrel, url, file),
                                                               out() / (name(chunked, tandrel) + ".txt")));
                }
            }
            for (int chunked = 0; chunked < 2; ++chunked) {
                for (int tandrel = 0; tandrel < 2; ++tandrel) {
                    // Waited for in creation order; all four are already running, so the waits
                    // overlap with each other's transfers.
                    const Usage u = children[chunked * 2 + tandrel]->wait(limit);
                    const fs::path file = out() / (name(chunked, tandrel) + ".bin");
                    // A nonzero status or a wrong size throws with the child's output, ending the
                    // whole run.
                    if (u.status != 0 || fs::file_size(file) != settings.slowMiB << 20)
                        throw std::runtime_error(name(chunked, tandrel) + " failed: " + u.output);
                    fs::remove(file);
                    runs[chunked][tandrel].add(u);
                }
            }
        }
        std::printf("| response | client | wall s | CPU ms | peak RSS MiB |\n|---|---|---|---|---|\n");
        for (int chunked = 0; chunked < 2; ++chunked) {
            // tandrel is printed before curl in each pair of rows.
            for (int tandrel = 1; tandrel >= 0; --tandrel) {
                const Runs& r = runs[chunked][tandrel];
                std::vector<double> ms;
                // CPU in milliseconds, since a rate-limited download uses little CPU.
                for (double s : r.cpu)
                    ms.push_back(s * 1000);
                std::printf("| %s | %s | %s | %s | %s |\n", chunked ? "chunked, no length" : "with length",
                            tandrel ? "tandrel blocking `download`" : "`curl -sk -o` (reference)",
                            pair("%.2f", minimum(r.wall), median(r.wall)).c_str(),
                            pair("%.0f", minimum(ms), median(ms)).c_str(),
                            pair("%.1f", minimum(r.rss), median(r.rss)).c_str());
            }
        }
        // Index [chunked][1] over [chunked][0]: tandrel over curl, round by round.
        const std::vector<double> ratios = perRound(runs[0][1].cpu, runs[0][0].cpu);
        const std::vector<double> chunkedRatios = perRound(runs[1][1].cpu, runs[1][0].cpu);
        const double ratio = median(ratios);
        const double chunkedRatio = median(chunkedRatios);
        std::printf("\nCPU ratios tandrel / curl, round by round: with length %s; chunked %s\n\n",
                    listed(ratios).c_str(), listed(chunkedRatios).c_str());
        targets.push_back({"Slow download CPU <= 1.5 x curl (with length)", format("%.2f", ratio), ratio <= 1.5});
        targets.push_back(
            {"Slow download CPU <= 1.5 x curl (chunked)", format("%.2f", chunkedRatio), chunkedRatio <= 1.5});
        std::fflush(stdout);
    }

    // Runs the idle role and the old polling loop role for the same time at once and pushes the
    // idle CPU target from the first.
    void idle()
    {
        std::printf("### 3. Idle: a process whose manager served one GET, then idles for %d s\n\n",
                    settings.idleSeconds);
        // This role's manager serves one GET for small.bin first, so what follows is a manager
        // with work behind it going idle.
        Child a({self.string(), "--role", "idle", nginx->url("/small.bin"), std::to_string(settings.idleSeconds)},
                out() / "idle.txt");
        Child b({self.string(), "--role", "old-loop-idle", std::to_string(settings.idleSeconds)},
                out() / "old-loop.txt");
        // The idle time plus 60 s before a wait gives up.
        const auto limit = std::chrono::seconds(settings.idleSeconds + 60);
        const Usage ua = a.wait(limit);
        const Usage ub = b.wait(limit);
        // Either failure throws with both outputs, so the section has no rows for a failed run.
        if (ua.status != 0 || ub.status != 0)
            throw std::runtime_error("idle roles failed: " + ua.output + ub.output);
        std::printf("| process | CPU %% of a core | context switches/s |\n|---|---|---|\n");
        // Both figures come from the role's own report lines through field().
        std::printf("| tandrel manager (`epoll_wait`, woken by an eventfd) | %.3f | %.1f |\n", field(ua, "cpu_percent"),
                    field(ua, "switches_per_second"));
        std::printf("| reference: `curl_multi_perform` + 100 us condition wait, the loop it replaced "
                    "| %.3f | %.1f |\n\n",
                    field(ub, "cpu_percent"), field(ub, "switches_per_second"));
        const double cpu = field(ua, "cpu_percent");
        // Only the tandrel manager is judged; the old loop is shown for comparison.
        targets.push_back({"Idle CPU <= 0.5 % of a core", format("%.3f %%", cpu), cpu <= 0.5});
        std::fflush(stdout);
    }

    // Medians of the round ratios tandrel / raw loop.
    struct ManyRatios
    {
        // Completions per second of tandrel over those of the raw loop.
        double rate;
        // Time to start every GET, tandrel over raw loop; above 1 means tandrel took longer.
        double issue;
    };

    // The section's rows for url: the client against the raw loop, both at
    // most perHost connections to the server (0: no cap), with the
    // connections nginx saw.
    ManyRatios manyTransfers(const std::string& url, long perHost)
    {
        // Each array has index 0 for tandrel and 1 for the raw loop.
        std::vector<double> rate[2], cpu[2], issue[2], connections[2];
        for (int r = 0; r < settings.manyRuns; ++r) {
            for (int turn = 0; turn < 2; ++turn) {
                const int which = (r + turn) % 2; // 0: tandrel, 1: raw loop
                // Taken before the role starts, so connectionsSince() counts only the connections
                // of this role's run.
                const std::uintmax_t mark = nginx->logMark();
                std::vector<std::string> args{which == 0 ? "many" : "raw-many", url,
                                              std::to_string(settings.manyCount)};
                // Only a cap above 0 is passed, so the roles get no extra argument for "no cap".
                if (perHost > 0)
                    args.push_back(std::to_string(perHost));
                const Usage u = role(args);
                rate[which].push_back(field(u, "completions_per_second"));
                // Turned from seconds into milliseconds for the "ms to start all" column.
                issue[which].push_back(field(u, "issue_seconds") * 1000);
                cpu[which].push_back(u.cpuSeconds);
                connections[which].push_back(static_cast<double>(nginx->connectionsSince(mark)));
            }
        }
        std::printf("| client | completions/s (max / median) | CPU s | ms to start all | connections (median) "
                    "|\n|---|---|---|---|---|\n");
        // The rows follow the index order: tandrel first, then the reference.
        const char* names[2] = {"tandrel: asynchronous `get` on one manager",
                                "reference: plain libcurl multi loop (perform + poll)"};
        for (int i = 0; i < 2; ++i)
            std::printf("| %s | %s | %s | %s | %.0f |\n", names[i],
                        pair("%.0f", maximum(rate[i]), median(rate[i])).c_str(),
                        pair("%.3f", minimum(cpu[i]), median(cpu[i])).c_str(),
                        pair("%.1f", minimum(issue[i]), median(issue[i])).c_str(), median(connections[i]));
        // tandrel over raw loop: above 1 means tandrel completed more per second.
        const std::vector<double> ratios = perRound(rate[0], rate[1]);
        const std::vector<double> issueRatios = perRound(issue[0], issue[1]);
        std::printf("\nRatios tandrel / raw loop, round by round: completion rate %s; CPU %s; time to start all %s\n\n",
                    listed(ratios).c_str(), listed(perRound(cpu[0], cpu[1])).c_str(), listed(issueRatios).c_str());
        std::fflush(stdout);
        // The medians feed the targets in manyTransfers(); the CPU ratios are only printed.
        return {median(ratios), median(issueRatios)};
    }

    // Runs the many-transfers comparison twice, once over HTTP/1.1 and once over HTTP/2 with one
    // connection, and pushes a rate target and a start-time target for each.
    void manyTransfers()
    {
        std::printf("### 4. Many transfers: %d small GETs (1 KiB) started together on one multi handle, %d "
                    "alternating runs each\n\n",
                    settings.manyCount, settings.manyRuns);
        // With keep-alive, transfers started a little later could take over
        // connections of finished ones, and the side that starts them more
        // gradually would do fewer TLS handshakes: not the same work.
        std::printf("HTTP/1.1, each on a connection of its own (the server closes it after the response):\n\n");
        // Built once for the target names of both protocols, such as "1,000".
        const std::string all = grouped(settings.manyCount);
        // "/once/" is the location where each response closes its connection; perHost 0 passes no
        // cap.
        const ManyRatios h1 = manyTransfers(nginx->url("/once/small.bin"), 0);
        targets.push_back({"Many transfers >= 0.95 x raw multi loop", format("%.3f", h1.rate), h1.rate >= 0.95});
        targets.push_back({"Many transfers: time to start all " + all + " GETs <= 1.5 x the raw loop's",
                           format("%.3f", h1.issue), h1.issue <= 1.5});
        std::printf("HTTP/2, at most one connection to the server (`perHost` 1; the raw loop's "
                    "`CURLMOPT_MAX_HOST_CONNECTIONS` 1), the transfers as its streams:\n\n");
        // h2Url gives the HTTP/2 address, and perHost 1 gives a single connection that carries all
        // the GETs as streams.
        const ManyRatios h2 = manyTransfers(nginx->h2Url("/small.bin"), 1);
        targets.push_back(
            {"Many transfers over HTTP/2 >= 0.95 x raw multi loop", format("%.3f", h2.rate), h2.rate >= 0.95});
        targets.push_back({"Many transfers over HTTP/2: time to start all " + all + " GETs <= 1.5 x the raw loop's",
                           format("%.3f", h2.issue), h2.issue <= 1.5});
    }

    // What tandrel::Client costs per request beside a NetworkRequest on one
    // manager: the same GETs, each on a connection of its own, alternating.
    void clientCost()
    {
        // Runs the same GETs through the two surfaces in alternating order, pushes the per-request
        // CPU target, then runs secondClient().
        std::printf("### 4b. Client against NetworkRequest: %d small GETs (1 KiB) started together, %d alternating "
                    "runs each\n\n",
                    settings.manyCount, settings.manyRuns);
        std::vector<double> cpu[2], rate[2];
        const char* roles[2] = {"many", "client-many"};
        for (int r = 0; r < settings.manyRuns; ++r) {
            for (int turn = 0; turn < 2; ++turn) {
                const int which = (r + turn) % 2;
                // Both roles fetch the same "/once/" file, so every GET opens a connection of its
                // own on either side.
                const Usage u = role({roles[which], nginx->url("/once/small.bin"), std::to_string(settings.manyCount)});
                // CPU per request in microseconds: 0.5 s for 1000 GETs is 500 µs.
                cpu[which].push_back(u.cpuSeconds * 1e6 / settings.manyCount);
                rate[which].push_back(field(u, "completions_per_second"));
            }
        }
        std::printf("| client | CPU µs per request (min / median) | completions/s (max / median) |\n|---|---|---|\n");
        const char* names[2] = {"`NetworkRequest::get`, asynchronous",
                                "`Client::send(request, done)`, its defaults but the certificate check"};
        for (int i = 0; i < 2; ++i)
            std::printf("| %s | %s | %s |\n", names[i], pair("%.0f", minimum(cpu[i]), median(cpu[i])).c_str(),
                        pair("%.0f", maximum(rate[i]), median(rate[i])).c_str());
        // Client over NetworkRequest: 1.03 means the Client side used 3 % more CPU per request.
        const std::vector<double> ratios = perRound(cpu[1], cpu[0]);
        std::printf("\nRatios Client / NetworkRequest, round by round: CPU per request %s\n\n", listed(ratios).c_str());
        std::fflush(stdout);
        const double ratio = median(ratios);
        targets.push_back({"Client CPU per request <= 1.05 x NetworkRequest", format("%.3f", ratio), ratio <= 1.05});
        // Called from here, so 4c also runs in --client-cost mode.
        secondClient();
    }

    // A second client's first request to a host a first client has a
    // connection to: with SharedCaches it takes that connection.
    void secondClient()
    {
        // Runs the second-client role in alternating order, "shared" for the cache-sharing side
        // and "apart" for the engine of its own, and records when its TLS handshake finished and
        // when its first byte arrived.
        std::printf("### 4c. A second client's first GET (1 KiB, HTTP/2) after a first client's, %d alternating runs "
                    "each\n\n",
                    settings.manyRuns);
        std::vector<double> tls[2], firstByte[2];
        // The role's third argument; index 0 is the shared side, the one the target judges.
        const char* sides[2] = {"shared", "apart"};
        for (int r = 0; r < settings.manyRuns; ++r) {
            for (int turn = 0; turn < 2; ++turn) {
                const int which = (r + turn) % 2;
                const Usage u = role({"second-client", nginx->url("/small.bin"), sides[which]});
                // A shared second client is expected to report 0 here, since it makes no handshake
                // of its own.
                tls[which].push_back(field(u, "tls_us"));
                firstByte[which].push_back(field(u, "first_byte_us"));
            }
        }
        std::printf("| second client | TLS handshake done at µs (median) | first byte at µs (min / median) "
                    "|\n|---|---|---|\n");
        const char* names[2] = {"made with the first's `SharedCaches`", "on an engine of its own"};
        for (int i = 0; i < 2; ++i)
            std::printf("| %s | %.0f | %s |\n", names[i], median(tls[i]),
                        pair("%.0f", minimum(firstByte[i]), median(firstByte[i])).c_str());
        std::printf("\n");
        std::fflush(stdout);
        // The measured cell shows the median, but the target is met only when every round reported
        // 0, since it checks the maximum.
        targets.push_back({"A second client with SharedCaches makes no TLS handshake",
                           format("%.0f us", median(tls[0])), maximum(tls[0]) == 0});
    }

    // The request rate: each side's CPU per request and requests per second
    // at in flight, against the reference loop, round by round.
    void requestRate(const std::string& url, int inFlight, const std::string& protocol)
    {
        // Index 0 is the reference every other side is divided by; index 3, the blocking form, is
        // the last, so dropping the last side drops just that one.
        const std::vector<std::string> roles = {"raw-rate", "rate", "client-rate", "blocking-rate"};
        const char* names[] = {"reference: libcurl socket interface on epoll, a new easy handle per request",
                               "tandrel: asynchronous `get`, the next one from its completion",
                               "`tandrel::Client`: `send(request, done)`, the same way",
                               "tandrel: blocking `get` from as many threads"};
        // The blocking form needs a thread per request in flight: not at 500.
        const std::size_t sides = inFlight <= 50 ? roles.size() : roles.size() - 1;
        std::vector<std::vector<double>> cpu(sides), rate(sides);
        for (int r = 0; r < settings.rateRuns; ++r) {
            for (std::size_t turn = 0; turn < sides; ++turn) {
                // The starting side turns each round: with four sides, round 0 runs 0, 1, 2, 3 and
                // round 1 runs 1, 2, 3, 0.
                const std::size_t which = (r + turn) % sides;
                const Usage u = role({roles[which], url, std::to_string(settings.rateTotal), std::to_string(inFlight)});
                // CPU in microseconds per request over all rateTotal requests: 2 s over 20000
                // requests is 100 µs.
                cpu[which].push_back(u.cpuSeconds * 1e6 / settings.rateTotal);
                rate[which].push_back(field(u, "requests_per_second"));
            }
        }
        std::printf("%s, %d in flight:\n\n| client | CPU µs per request (min / median) | requests/s (max / median) "
                    "|\n|---|---|---|\n",
                    protocol.c_str(), inFlight);
        for (std::size_t i = 0; i < sides; ++i)
            std::printf("| %s | %s | %s |\n", names[i], pair("%.1f", minimum(cpu[i]), median(cpu[i])).c_str(),
                        pair("%.0f", maximum(rate[i]), median(rate[i])).c_str());
        std::printf("\n");
        // Starts at 1, since each side is compared with the reference at index 0.
        for (std::size_t i = 1; i < sides; ++i) {
            const std::vector<double> cpuRatios = perRound(cpu[i], cpu[0]);
            const std::vector<double> rateRatios = perRound(rate[i], rate[0]);
            std::printf("Ratios %s / reference, round by round: CPU per request %s; requests/s %s\n", roles[i].c_str(),
                        listed(cpuRatios).c_str(), listed(rateRatios).c_str());
            // The blocking side's ratios are printed, but it has no targets.
            if (i == 3)
                continue;
            // Names the target by side, protocol and in-flight count, such as "Client, HTTP/2, 50
            // in flight: ".
            const std::string what = (i == 1 ? "`get`" : "Client") + std::string(", ") + protocol + ", "
                                     + std::to_string(inFlight) + " in flight: ";
            targets.push_back({what + "CPU per request <= 1.05 x loop", format("%.3f", median(cpuRatios)),
                               median(cpuRatios) <= 1.05});
            targets.push_back(
                {what + "requests/s >= 0.95 x loop", format("%.3f", median(rateRatios)), median(rateRatios) >= 0.95});
        }
        std::printf("\n");
        std::fflush(stdout);
    }

    // Runs every in-flight count over HTTP/1.1 keep-alive, then every count over HTTP/2, all
    // against rate.txt.
    void requestRate()
    {
        std::printf("### 7. Request rate: %d GETs of 13 bytes, so many in flight at every moment, each next one "
                    "started as one ends; %d rounds, the sides in turn\n\n",
                    settings.rateTotal, settings.rateRuns);
        for (const int inFlight : settings.rateInFlight)
            requestRate(nginx->url("/rate.txt"), inFlight, "HTTP/1.1 keep-alive");
        for (const int inFlight : settings.rateInFlight)
            requestRate(nginx->h2Url("/rate.txt"), inFlight, "HTTP/2");
    }

    // Runs a separate hand-over-latency program next to this executable in both modes, alternating
    // them, and pushes the target on the median time from the call to the first byte out.
    void handOver()
    {
        std::printf("### 5. Hand-over latency: %d small GETs one after another, %d alternating runs each\n\n",
                    settings.latencyCount, settings.latencyRuns);
        // Indexed [side][figure], where the figure follows the order of names below.
        std::vector<double> keys[2][4];
        const char* names[4] = {"first_out_median_us", "first_out_p90_us", "last_in_median_us", "last_in_p90_us"};
        const std::string url = nginx->url("/small.bin");
        for (int r = 0; r < settings.latencyRuns; ++r) {
            for (int turn = 0; turn < 2; ++turn) {
                const int which = (r + turn) % 2;
                // Each run reports its own median and 90th percentile over latencyCount GETs; the
                // same output file is reused each run.
                const Usage u = bench::run({(self.parent_path() / "hand-over-latency").string(),
                                            which == 0 ? "tandrel" : "raw", url, std::to_string(settings.latencyCount)},
                                           out() / "hand-over.txt", 120s);
                for (int k = 0; k < 4; ++k)
                    keys[which][k].push_back(field(u, names[k]));
            }
        }
        std::printf("| client | call to first byte out, us: median / p90 "
                    "| last byte in to completion, us: median / p90 |\n|---|---|---|\n");
        const char* clients[2] = {"tandrel: `get`, completion callback on the worker",
                                  "reference: plain libcurl multi loop on the calling thread"};
        // Each printed value is a median over runs of a per-run figure, so the p90 column is the
        // median of the runs' p90s.
        for (int i = 0; i < 2; ++i)
            std::printf("| %s | %s | %s |\n", clients[i], pair("%.0f", median(keys[i][0]), median(keys[i][1])).c_str(),
                        pair("%.0f", median(keys[i][2]), median(keys[i][3])).c_str());
        // Only figure 0, the per-run median from call to first byte out, is divided round by
        // round.
        const std::vector<double> ratios = perRound(keys[0][0], keys[1][0]);
        std::printf("\n(median over runs of each run's figure; the reference shows what the hand-over between threads "
                    "adds.) Ratios tandrel / raw loop of the median call to first byte out, round by round: %s\n\n",
                    listed(ratios).c_str());
        const double ratio = median(ratios);
        targets.push_back({"Hand-over latency, call to first byte out: median <= 2 x the raw loop's",
                           format("%.2f", ratio), ratio <= 2.0});
        std::fflush(stdout);
    }

    // One side of the many slow transfers at one count, round by round; NaN
    // for a round whose role failed.
    struct SlowRuns
    {
        // cpuPer is in microseconds and rssPer in KiB per transfer; wall is the role's own
        // "seconds", not the child's wall time.
        std::vector<double> cpu, cpuPer, rss, rssPer, wall;
        // A sum of failed transfers over all rounds, not a count of failed rounds.
        int failed = 0;
        // Pushes NaN into all five vectors, so every vector keeps one entry per round and
        // perRound() still pairs round r with round r of the other sides.
        void lost()
        {
            for (auto* v : {&cpu, &cpuPer, &rss, &rssPer, &wall})
                v->push_back(NAN);
        }
    };

    // Why count slow transfers at once cannot run here, or empty.
    std::string slowSkipReason(int count) const
    {
        // One descriptor per connection plus 64: 10,000 transfers need 10,064.
        const long needed = count + 64;
        rlimit files{};
        // A failed getrlimit() skips this check instead of skipping the count.
        if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < static_cast<rlim_t>(needed))
            return "the descriptor limit is " + std::to_string(files.rlim_cur) + " (hard "
                   + std::to_string(files.rlim_max) + "), below the " + std::to_string(needed) + " that "
                   + grouped(count) + " connections need";
        // The count plus 64 is checked against the connection limit nginx was set up with.
        if (needed > Nginx::maxConnections)
            return "nginx is set up for at most " + grouped(Nginx::maxConnections) + " connections";
        const long ports = localPorts();
        // An unknown range, given as 0 by localPorts(), is not checked.
        if (ports > 0 && ports < needed)
            return "only " + grouped(ports) + " local ports (net.ipv4.ip_local_port_range) for " + grouped(count)
                   + " connections";
        // Empty means the count can run.
        return {};
    }

    // For each count that can run, runs the three sides in turn each round, records what each used
    // in all and per transfer, prints a table and any problems, then pushes CPU and RSS targets
    // for each count and a growth target across counts.
    void manySlowTransfers()
    {
        const std::vector<int>& counts = settings.slowManyCounts;
        const double expected = static_cast<double>(settings.slowManyBytes) / settings.slowManyRate;
        std::printf("### 6. Many slow transfers: N GETs of %s bytes at once, each sent at %s bytes/s (about %.0f s), "
                    "plain HTTP, no connection cap, %d rounds per N with the three sides in turn\n\n",
                    grouped(static_cast<long long>(settings.slowManyBytes)).c_str(),
                    grouped(settings.slowManyRate).c_str(), expected, settings.slowManyRounds);
        std::printf(
            "CPU and peak RSS of the whole process (wait4); per transfer: above what the process had used before "
            "its first transfer, divided by N. All sides use the client's easy options for a get.\n\n");
        const char* roles[3] = {"many-slow", "raw-slow-epoll", "raw-slow-poll"};
        const char* names[3] = {"tandrel: asynchronous `get` on one manager",
                                "reference: `curl_multi_socket_action` + epoll loop",
                                "reference: `curl_multi_perform` + `curl_multi_poll` loop"};
        const char* shortNames[3] = {"tandrel", "the epoll loop", "the poll loop"};
        // Plain HTTP: plainUrl, not the HTTPS url() the other sections use.
        const std::string url = nginx->plainUrl("/many-slow/small.bin");
        // [count index][side]
        std::vector<std::array<SlowRuns, 3>> runs(counts.size());
        // Marks the counts that were not skipped; the targets report "skipped" for the others.
        std::vector<bool> ran(counts.size(), false);
        // The roles' own limit is 120 s.
        const auto limit = std::chrono::seconds(180);
        for (std::size_t c = 0; c < counts.size(); ++c) {
            const int n = counts[c];
            const std::string skip = slowSkipReason(n);
            if (!skip.empty()) {
                std::printf("N = %s: skipped, %s.\n\n", grouped(n).c_str(), skip.c_str());
                std::fflush(stdout);
                continue;
            }
            ran[c] = true;
            std::vector<std::string> problems;
            for (int r = 0; r < settings.slowManyRounds; ++r) {
                for (int turn = 0; turn < 3; ++turn) {
                    // With three sides, round 0 runs 0, 1, 2, round 1 runs 1, 2, 0 and round 2
                    // runs 2, 0, 1.
                    const int side = (r + turn) % 3;
                    SlowRuns& mine = runs[c][side];
                    std::string problem;
                    Usage u;
                    try {
                        // Started directly rather than through role(), so a child that fails or
                        // times out can be caught here and kept as a lost round instead of ending
                        // the run.
                        Child child({self.string(), "--role", roles[side], url, std::to_string(n),
                                     std::to_string(settings.slowManyBytes)},
                                    out() / "many-slow.txt");
                        u = child.wait(limit);
                        if (u.status != 0)
                            problem = "exited with status " + std::to_string(u.status) + ": " + errorLine(u.output);
                    } catch (const std::runtime_error& e) {
                        // Interrupts are checked for before the error is kept as one lost round.
                        checkInterrupted();
                        problem = e.what();
                    }
                    if (!problem.empty()) {
                        problems.push_back("round " + std::to_string(r + 1) + ", " + shortNames[side] + " " + problem);
                        // A lost round still pushes one NaN per vector, so the rounds of the other
                        // sides stay aligned.
                        mine.lost();
                        continue;
                    }
                    mine.cpu.push_back(u.cpuSeconds);
                    // CPU above the role's "base_cpu_seconds", per transfer in µs: 2.0 s total
                    // with a 0.5 s base over 1000 transfers gives 1500 µs.
                    mine.cpuPer.push_back((u.cpuSeconds - field(u, "base_cpu_seconds")) / n * 1e6);
                    mine.rss.push_back(u.peakRssMiB);
                    // Peak RSS in KiB minus the role's base, divided by N: 60 MiB is 61,440 KiB,
                    // minus a 10,240 KiB base over 1000 transfers gives 51.2 KiB.
                    mine.rssPer.push_back((u.peakRssMiB * 1024 - field(u, "base_rss_kib")) / n);
                    mine.wall.push_back(field(u, "seconds"));
                    // Transfers that failed inside an otherwise finished round are counted and
                    // reported, but the round's figures are kept.
                    const int failed = static_cast<int>(field(u, "failed"));
                    mine.failed += failed;
                    if (failed > 0)
                        problems.push_back("round " + std::to_string(r + 1) + ", " + shortNames[side] + ": "
                                           + std::to_string(failed) + " transfers failed, the first with "
                                           + fields(u.output)["first_failure"]);
                }
            }
            std::printf("N = %s:\n\n| client | CPU s (min / median) | CPU per transfer, us (median) "
                        "| peak RSS MiB (min / median) | RSS per transfer, KiB (median) | s to the last completion "
                        "(median) | failed transfers, all rounds |\n|---|---|---|---|---|---|---|\n",
                        grouped(n).c_str());
            // Uses the NaN-tolerant forms, so a side whose rounds were all lost prints "-" instead
            // of failing.
            for (int side = 0; side < 3; ++side) {
                const SlowRuns& m = runs[c][side];
                std::printf(
                    "| %s | %s | %s | %s | %s | %s | %d |\n", names[side],
                    pair("%.3f", minimumOf(m.cpu), medianOf(m.cpu)).c_str(), format("%.1f", medianOf(m.cpuPer)).c_str(),
                    pair("%.1f", minimumOf(m.rss), medianOf(m.rss)).c_str(), format("%.2f", medianOf(m.rssPer)).c_str(),
                    format("%.2f", medianOf(m.wall)).c_str(), m.failed);
            }
            // tandrel is side 0, the numerator of every ratio printed here.
            const SlowRuns& t = runs[c][0];
            std::printf("\nRatios round by round at N = %s: CPU tandrel / epoll loop %s, tandrel / poll loop %s; "
                        "RSS per transfer tandrel / epoll loop %s, tandrel / poll loop %s\n\n",
                        grouped(n).c_str(), listed(perRound(t.cpu, runs[c][1].cpu)).c_str(),
                        listed(perRound(t.cpu, runs[c][2].cpu)).c_str(),
                        listed(perRound(t.rssPer, runs[c][1].rssPer)).c_str(),
                        listed(perRound(t.rssPer, runs[c][2].rssPer)).c_str());
            // Problems are printed under that count's table, one Markdown list item each.
            for (const std::string& p : problems)
                std::printf("- %s\n", p.c_str());
            if (!problems.empty())
                std::printf("\n");
            std::fflush(stdout);
        }

        // How the cost of one transfer grows from the fewest to the most.
        const std::size_t few = 0, most = counts.size() - 1;
        // Growth needs at least two counts, with the first and the last both run; --quick's single
        // count never has it.
        const bool growth = counts.size() > 1 && ran[few] && ran[most];
        const std::string span = grouped(counts[few]) + " -> " + grouped(counts[most]);
        // The target's name keeps the full run's counts when --quick has one.
        const std::vector<int>& full = Settings().slowManyCounts;
        // Always the default counts, 1,000 -> 10,000.
        const std::string fullSpan = grouped(full.front()) + " -> " + grouped(full.back());
        if (growth) {
            std::printf("Growth per transfer, N = %s (median at %s / median at %s):\n\n"
                        "| client | CPU per transfer, us | RSS per transfer, KiB |\n|---|---|---|\n",
                        span.c_str(), grouped(counts[most]).c_str(), grouped(counts[few]).c_str());
            for (int side = 0; side < 3; ++side) {
                const SlowRuns& a = runs[few][side];
                const SlowRuns& b = runs[most][side];
                // Each side's median per-transfer cost at the highest count over that at the
                // lowest: 10.0 µs growing to 12.0 µs prints 1.20 x.
                std::printf("| %s | %.1f -> %.1f (%.2f x) | %.2f -> %.2f (%.2f x) |\n", names[side], medianOf(a.cpuPer),
                            medianOf(b.cpuPer), medianOf(b.cpuPer) / medianOf(a.cpuPer), medianOf(a.rssPer),
                            medianOf(b.rssPer), medianOf(b.rssPer) / medianOf(a.rssPer));
            }
            std::printf("\n");
        }

        // A target with judged false, which verdicts() prints as "not run" with why as its
        // measured text.
        const auto notRun = [&](const std::string& name, const std::string& why) {
            targets.push_back({name, why, false, false});
        };
        const auto countName = [&](std::size_t c) { return " (N = " + grouped(counts[c]) + ")"; };
        // One row per N: the client's CPU against that of the side `reference`.
        const auto cpuTargets = [&](const std::string& label, std::size_t reference, double bound) {
            for (std::size_t c = 0; c < counts.size(); ++c) {
                const std::string name = "Many slow transfers CPU <= " + label + countName(c);
                const double ratio = medianOf(perRound(runs[c][0].cpu, runs[c][reference].cpu));
                // A count that ran but lost every paired round gives NaN, reported as "no round".
                if (!ran[c] || std::isnan(ratio))
                    notRun(name, ran[c] ? "no round" : "skipped");
                else
                    targets.push_back({name, format("%.3f", ratio), ratio <= bound});
            }
        };
        // Side 1 is the socket-action and epoll loop, allowed up to 1.10.
        cpuTargets("1.10 x socket-action + epoll loop", 1, 1.10);
        // Side 2 is the perform and poll loop, which tandrel has to match or beat.
        cpuTargets("1.00 x poll loop", 2, 1.00);
        {
            const std::string name = "Many slow transfers CPU per transfer grows " + fullSpan
                                     + " no faster than the epoll loop's";
            // Round by round: (tandrel's growth) / (the epoll loop's growth).
            const std::vector<double> ratios = growth ? perRound(perRound(runs[most][0].cpuPer, runs[few][0].cpuPer),
                                                                 perRound(runs[most][1].cpuPer, runs[few][1].cpuPer))
                                                      : std::vector<double>();
            if (ratios.empty()) {
                notRun(name, counts.size() > 1 ? "not both counts measured" : "one N only");
            } else {
                // Growth from the medians, printed next to the round ratio; only the round ratio
                // decides the verdict.
                const double t = medianOf(runs[most][0].cpuPer) / medianOf(runs[few][0].cpuPer);
                const double e = medianOf(runs[most][1].cpuPer) / medianOf(runs[few][1].cpuPer);
                const double ratio = median(ratios);
                targets.push_back(
                    {name,
                     format("%.2f x", t) + " vs " + format("%.2f x", e) + "; round ratio " + format("%.3f", ratio),
                     ratio <= 1.0});
            }
        }
        for (std::size_t c = 0; c < counts.size(); ++c) {
            const std::string name = "Many slow transfers RSS per transfer <= 1.2 x the raw loops'" + countName(c);
            // Both ratios are medians over rounds of tandrel's RSS per transfer against each raw
            // loop's.
            const double epoll = medianOf(perRound(runs[c][0].rssPer, runs[c][1].rssPer));
            const double poll = medianOf(perRound(runs[c][0].rssPer, runs[c][2].rssPer));
            // The target needs both ratios; one missing reports it as not run.
            if (!ran[c] || std::isnan(epoll) || std::isnan(poll))
                notRun(name, ran[c] ? "no round" : "skipped");
            else
                targets.push_back({name, pair("%.3f", epoll, poll), epoll <= 1.2 && poll <= 1.2});
        }
        std::fflush(stdout);
    }

    // Prints every target in the order the sections pushed them; a section that did not run leaves
    // no row at all, while targets pushed with judged false show "not run".
    void verdicts()
    {
        std::printf("### Targets (median of the round-by-round ratios; for the large download also the ratio of "
                    "the minimums, both must meet it)\n\n"
                    "| target | measured | |\n|---|---|---|\n");
        for (const Target& t : targets)
            std::printf("| %s | %s | %s |\n", t.name.c_str(), t.measured.c_str(),
                        !t.judged ? "not run"
                        : t.met   ? "met"
                                  : "MISSED");
        std::fflush(stdout);
    }

    // A copy taken at construction; the sections read it but never change it.
    Settings settings;
    // This executable's path, for starting roles; its directory also holds hand-over-latency.
    fs::path self;
    fs::path curl;
    // Holds www, out and nginx's own directory.
    TempDir temp;
    // Created in run(), after the files it serves exist; every section reads its addresses from
    // it.
    std::unique_ptr<Nginx> nginx;
    std::vector<Target> targets;
    // Median CPU seconds of the large download: tandrel, curl.
    std::vector<double> largeCpu;
    // Counts role() calls to name each role's output file.
    int children = 0;
};

// The path of the running executable, so roles can be started as the same binary.
fs::path ownPath()
{
    std::vector<char> buffer(4096);
    // readlink() writes no terminating zero, so n gives the length, and one byte is kept free in
    // the buffer.
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0)
        throw std::runtime_error("cannot read /proc/self/exe");
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

} // namespace

int main(int argc, char** argv)
{
    // A role child is dispatched before any option parsing, with every argument after "--role"
    // passed through, and returns its own exit status.
    if (argc >= 2 && std::string(argv[1]) == "--role")
        return runRole(std::vector<std::string>(argv + 2, argv + argc));
    try {
        Settings settings;
        // --quick shortens every section and keeps only the 1,000-transfer count, run once.
        if (argc == 2 && std::string(argv[1]) == "--quick") {
            settings.largeMiB = 256;
            settings.downloadRuns = 3;
            settings.slowMiB = 3;
            settings.slowRounds = 1;
            settings.idleSeconds = 2;
            settings.manyRuns = 1;
            settings.latencyCount = 100;
            settings.latencyRuns = 1;
            settings.slowManyCounts = {1000};
            settings.slowManyRounds = 1;
        } else if (argc == 2 && std::string(argv[1]) == "--client-cost") {
            settings.clientCostOnly = true;
        } else if (argc == 2 && std::string(argv[1]) == "--rate") {
            settings.rateOnly = true;
        } else if (argc != 1) {
            std::cerr << "usage: client-benchmark [--quick | --client-cost | --rate]\n";
            return 2;
        }
        // curl has to be found first, because it is both a reference side and the source of the
        // negotiated cipher.
        const fs::path curl = findProgram("curl");
        if (curl.empty())
            throw std::runtime_error("curl not found on PATH");
        // 10,000 connections at once need more descriptors than the usual
        // 1,024; the children, nginx among them, inherit the limit.
        rlimit files{};
        // Raised only when the soft limit is below the hard one; a failed setrlimit() is not
        // checked here, and slowSkipReason() later sees the limit that holds.
        if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
            files.rlim_cur = files.rlim_max;
            setrlimit(RLIMIT_NOFILE, &files);
        }
        // Set up before the suite exists, so interrupts during file writing, and the checks in
        // writePattern(), are covered.
        catchInterrupts();
        // The Suite's temporary directory and nginx are held by the suite, so they go away when it
        // does, whether run() returns or throws.
        Suite suite(settings, ownPath(), curl);
        suite.run();
        return 0;
    } catch (const std::exception& e) {
        // Tables already printed are flushed before the error goes to stderr, so the two stay in
        // order.
        std::fflush(stdout);
        std::cerr << "client-benchmark: " << e.what() << std::endl;
        return 1;
    }
}

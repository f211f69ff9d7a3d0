// File and folder names that break careless tools: bytes that are not UTF-8,
// line breaks that could split an ExifTool argument line, names that look
// like ExifTool or command-line options, CSV metacharacters and a character
// outside the Basic Multilingual Plane. Each must go through a whole scan
// (discovery, decode checks, hashing, the cache, ExifTool, the reports) and
// come out as the same bytes.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/scan_controller.h"
#include "discovery/file_discovery.h"
#include "hashing/file_hasher.h"
#include "metadata/exiftool_runner.h"
#include "metadata/metadata_reader.h"
#include "models/report_writer.h"
#include "models/text_util.h"
#include "storage/scan_database.h"
#include "support/fake_exiftool.h"
#include "support/report_reader.h"
#include "support/temp_dir.h"

namespace tessaline {
namespace {

namespace fs = std::filesystem;
using testing::read_csv_report;
using testing::read_json_report;
using testing::read_text;
using testing::ReportRow;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

const std::string SYSTEM_PATH = "/usr/bin:/usr/local/bin:/bin";

// Sound images, all with the same bytes, so every one is a duplicate of
// the first.
const std::vector<std::string> GOOD_NAMES = {
    "bad\xff.jpg",
    "lone\xc3.jpg",
    "line\nbreak.jpg",
    "cr\rname.jpg",
    "split\n-ver.jpg",     // what follows the break looks like an option
    "split\r\n-@.jpg",
    "quote\"d.jpg",
    "com,ma.jpg",
    "\"a\",\"b\"\r\n.jpg",
    "-ver.jpg",
    "--help.jpg",
    "-@.jpg",
    "-execute.jpg",
    "#hash.jpg",
    " lead.jpg",
    "camera \xf0\x9f\x93\xb7.jpg",  // U+1F4F7
    "tab\there.jpg",
    "back\\slash.jpg",
    std::string(251, 'n') + ".jpg",  // the longest name a folder may hold
    // The same file names again inside hostile folders.
    "-@/-ver.jpg",
    "--help/bad\xff.jpg",
    "dir\xff/line\nbreak.jpg",
    "dir\xc3\n-@/x,\"y\".jpg",
    "\xf0\x9f\x93\xb7/\xf0\x9f\x93\xb7.jpg",
    "-stay_open/-execute9.jpg",
    "-/-.jpg",
};

// Broken images (each its own bytes): the decode checks must name them.
const std::vector<std::string> BROKEN_NAMES = {
    "broken\xff.jpg",
    "broken\n-ver.jpg",
    "-@/broken,\"q\".png",
};

std::string fixture(const std::string& name) { return std::string(TESSALINE_FIXTURES) + "/" + name; }

struct HostileTree {
    TempDir dir;
    std::string good_bytes = read_text(fixture("metadata/Canon_40D.jpg"));
    std::set<std::string> good;    // full paths
    std::set<std::string> broken;  // full paths

    // The names under each of `prefixes` (folders below the tree's root).
    explicit HostileTree(const std::vector<std::string>& prefixes = {""}) {
        const std::string png = read_text(fixture("fingerprints/basn2c16.png"));
        for (const auto& prefix : prefixes) {
            for (const auto& name : GOOD_NAMES) good.insert(dir.write(prefix + name, good_bytes));
            for (std::size_t i = 0; i < BROKEN_NAMES.size(); ++i) {
                const std::string& name = BROKEN_NAMES[i];
                const std::string& bytes = name.ends_with(".png") ? png : good_bytes;
                broken.insert(dir.write(prefix + name, bytes.substr(0, bytes.size() / 2 + i)));
            }
        }
    }

    // Every path under the tree, to show that a scan created nothing in it.
    std::set<std::string> listing() const {
        std::set<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(dir.path())) out.insert(e.path().string());
        return out;
    }
};

ScanOptions all_checks() {
    ScanOptions options;
    options.run_similarity = true;
    return options;
}

std::multimap<std::string, const Issue*> by_path(const std::vector<Issue>& issues) {
    std::multimap<std::string, const Issue*> out;
    for (const auto& issue : issues) out.emplace(issue.file_path, &issue);
    return out;
}

std::set<std::string> paths_of_type(const std::vector<Issue>& issues, std::string_view type) {
    std::set<std::string> out;
    for (const auto& issue : issues) {
        if (issue.type == type) out.insert(issue.file_path);
    }
    return out;
}

std::string printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

// A scan over the tree with every check on and the real ExifTool: every
// name is found, checked, hashed, cached, read by ExifTool and reported as
// the same bytes; nothing appears in the tree.
TEST(HostileNames, WholeScanKeepsEveryNameExact) {
    if (find_exiftool("", SYSTEM_PATH).empty()) GTEST_SKIP() << "ExifTool is not installed";
    HostileTree tree;
    TempDir cache;
    const std::string db_path = cache.sub("tessaline.db");
    const auto before = tree.listing();

    ScanResult result;
    {
        ScopedEnv path("PATH", SYSTEM_PATH);
        ScanController controller(db_path);
        result = controller.run_scan({tree.dir.path()}, all_checks());
    }
    ASSERT_FALSE(result.cancelled);
    EXPECT_EQ(tree.listing(), before) << "the scan changed the tree";

    // Decode checks: exactly the broken files, under their exact names.
    EXPECT_EQ(paths_of_type(result.issues, "corrupted_file"), tree.broken);
    EXPECT_EQ(paths_of_type(result.issues, "preview_decode_failure"), tree.broken);

    // Duplicates: one group holding every sound file.
    std::set<std::string> group;
    std::set<std::string> firsts;
    for (const auto& issue : result.issues) {
        if (issue.type != "duplicate_file") continue;
        group.insert(issue.file_path);
        firsts.insert(issue.extra_text("duplicate_of"));
        EXPECT_EQ(issue.description, "Exact duplicate of " + issue.extra_text("duplicate_of"));
    }
    ASSERT_EQ(firsts.size(), 1u);
    EXPECT_EQ(group.size(), tree.good.size() - 1);
    group.insert(*firsts.begin());
    EXPECT_EQ(group, tree.good);

    // ExifTool read every sound file: its row (model and capture time) was
    // keyed back to the exact path, so only lens and copyright are missing.
    const auto issues = by_path(result.issues);
    for (const auto& path : tree.good) {
        bool summary = false;
        for (auto [it, end] = issues.equal_range(path); it != end; ++it) {
            if (it->second->type != "metadata_problem_summary") continue;
            summary = true;
            EXPECT_EQ(it->second->description, "Missing: copyright, lens") << printable(path);
        }
        EXPECT_TRUE(summary) << printable(path);
    }

    // The cache holds a digest and a perceptual hash under every exact path.
    {
        ScanDatabase db(db_path);
        const std::string digest = sha256_file(fixture("metadata/Canon_40D.jpg"));
        for (const auto& path : tree.good) {
            EXPECT_EQ(db.get_file_hash(path, static_cast<std::int64_t>(tree.good_bytes.size())), digest)
                << printable(path);
            EXPECT_TRUE(db.get_phash(path).has_value()) << printable(path);
        }
        db.close();
    }

    // Reports: read back, every row names its issue's path byte for byte.
    const auto check_rows = [&](const std::vector<ReportRow>& rows, const char* format) {
        ASSERT_EQ(rows.size(), result.issues.size()) << format;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i][0], result.issues[i].file_path) << format << " row " << i;
            EXPECT_EQ(rows[i][1], result.issues[i].type) << format << " row " << i;
            EXPECT_EQ(rows[i][2], result.issues[i].description) << format << " row " << i;
        }
    };
    const std::string csv = csv_report(result.issues);
    check_rows(read_csv_report(csv), "csv");
    const std::string json = json_report(result.issues);
    check_rows(read_json_report(json), "json");
    EXPECT_NE(json.find("bad\\udcff.jpg"), std::string::npos);
    EXPECT_NE(json.find("lone\\udcc3.jpg"), std::string::npos);
    EXPECT_NE(json.find("camera \\ud83d\\udcf7.jpg"), std::string::npos);
    EXPECT_NE(csv.find("\"" + tree.dir.path() + "/split\n-ver.jpg\""), std::string::npos);
    EXPECT_NE(csv.find("\"" + tree.dir.path() + "/\"\"a\"\",\"\"b\"\"\r\n.jpg\""), std::string::npos);

    // A second scan takes every digest from the cache: with each sound file
    // rewritten to other bytes of the same size, the cached digests still
    // make them one group.
    char fill = 'a';
    for (const auto& path : tree.good) write_file(path, std::string(tree.good_bytes.size(), fill++));
    ScanOptions duplicates_only;
    duplicates_only.run_integrity = duplicates_only.run_sidecar = duplicates_only.run_metadata =
        duplicates_only.run_timestamp = duplicates_only.run_preview = false;
    ScanController again(db_path);
    const ScanResult second = again.run_scan({tree.dir.path()}, duplicates_only);
    std::set<std::string> second_group = paths_of_type(second.issues, "duplicate_file");
    ASSERT_FALSE(second.issues.empty());
    second_group.insert(second.issues[0].extra_text("duplicate_of"));
    EXPECT_EQ(second_group, tree.good);
}

// The exact lines that reach ExifTool: none of them is a name taken as an
// option, no name is split over two lines, and every file is asked for once.
TEST(HostileNames, ExifToolArgumentLinesCarryNoOptionFromANameAndNoBrokenLine) {
    HostileTree tree;
    TempDir tool;
    write_file(tool.sub("exiftool"), R"PERL(#!/usr/bin/perl
use strict; use warnings; use IO::Handle;
$| = 1;
if (@ARGV && $ARGV[0] eq '-ver') { print "12.57\n"; exit 0; }
open(my $log, '>>', ")PERL" + tool.sub("lines.log") + R"PERL(") or die; $log->autoflush(1);
print $log 'argv ', join(' ', @ARGV), "\n";
my @paths;
sub esc { my $s = shift; $s =~ s/\\/\\\\/g; $s =~ s/"/\\"/g; $s =~ s/\t/\\t/g; return $s; }
while (my $line = <STDIN>) {
    chomp $line;
    my $target = (-l $line) ? readlink($line) : '';
    print $log 'line ', unpack('H*', $line), ' ', unpack('H*', $target), "\n";
    if ($line =~ /^-execute(\d+)$/) {
        print "[" . join(",\n", map { "{\"SourceFile\": \"" . esc($_) . "\"}" } @paths) . "]\n" if @paths;
        print "{ready$1}\n";
        @paths = ();
    } elsif ($line !~ /^-/) {
        push @paths, $line;
    }
}
)PERL",
               true);
    ScanOptions metadata_only;
    metadata_only.run_integrity = metadata_only.run_sidecar = metadata_only.run_duplicate =
        metadata_only.run_timestamp = metadata_only.run_preview = false;
    ScanResult result;
    {
        ScopedEnv path("PATH", tool.path() + ":" + SYSTEM_PATH);
        ScanController controller(tool.sub("tessaline.db"));
        result = controller.run_scan({tree.dir.path()}, metadata_only);
    }

    const auto unhex = [](const std::string& hex) {
        std::string out;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return out;
    };
    std::set<std::string> options(METADATA_PARAMS.begin(), METADATA_PARAMS.end());
    options.insert({"-json", "-G", "-ExifTool:Error"});

    std::multiset<std::string> asked;
    std::istringstream log(read_text(tool.sub("lines.log")));
    std::string kind;
    while (log >> kind) {
        if (kind == "argv") {
            std::string rest;
            std::getline(log, rest);
            EXPECT_EQ(rest, " -stay_open True -@ -");
            continue;
        }
        ASSERT_EQ(kind, "line");
        std::string hex_line, hex_target;
        log >> hex_line;
        std::getline(log, hex_target);
        if (!hex_target.empty()) hex_target.erase(0, 1);
        const std::string line = unhex(hex_line);
        const std::string target = unhex(hex_target);
        if (!line.empty() && line[0] == '-') {
            const bool execute =
                line.rfind("-execute", 0) == 0 && line.find_first_not_of("0123456789", 8) == std::string::npos;
            EXPECT_TRUE(options.count(line) || execute)
                << "a name reached ExifTool as an option: " << printable(line);
            continue;
        }
        // A name ExifTool could not take as it is goes as a plain-named
        // link to the file.
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << printable(line);
        EXPECT_EQ(valid_utf8_prefix(line), line.size()) << printable(line);
        EXPECT_NE(line[0], '#');
        EXPECT_NE(line[0], ' ');
        asked.insert(target.empty() ? line : target);
        if (!target.empty()) {
            EXPECT_FALSE(line.starts_with(tree.dir.path())) << "a link was made in the tree";
        }
    }
    std::multiset<std::string> expected(tree.good.begin(), tree.good.end());
    expected.insert(tree.broken.begin(), tree.broken.end());
    EXPECT_EQ(asked, expected);

    // Every answer came back under its exact path: each file has one summary
    // (the stand-in reports no tags, so all four fields are missing).
    const auto summaries = paths_of_type(result.issues, "metadata_problem_summary");
    EXPECT_EQ(summaries, std::set<std::string>(expected.begin(), expected.end()));
    for (const auto& issue : result.issues) {
        EXPECT_EQ(issue.description, "Missing: camera_model, capture_timestamp, copyright, lens")
            << printable(issue.file_path);
    }
}

// tessaline-scan over the tree, once with an absolute root and once with a
// relative root that itself looks like an option: the reports carry every
// path byte for byte.
TEST(HostileNames, CommandLineReportsEveryNameExact) {
    if (find_exiftool("", SYSTEM_PATH).empty()) GTEST_SKIP() << "ExifTool is not installed";
    // The relative root "-ver" holds a second copy of the names.
    const std::string relative_root = "-ver";
    HostileTree tree({"", relative_root + "/"});
    TempDir work;

    const auto run = [&](const std::string& options, const std::string& root, const std::string& out) {
        const std::string command = "cd '" + tree.dir.path() + "' && PATH=" + SYSTEM_PATH + " '" +
                                    std::string(TESSALINE_SCAN_BIN) + "' --cache '" + work.sub("cache.db") +
                                    "' " + options + " --output '" + out + "' -- '" + root + "' 2>'" +
                                    work.sub("err.txt") + "' </dev/null";
        const int raw = std::system(command.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    };
    for (const std::string& root : {tree.dir.path(), relative_root}) {
        // A first run of the duplicate check alone fills the cache; the two
        // reported runs take every digest from it, so their duplicate
        // groups come in the same order.
        ASSERT_EQ(run("--skip integrity,sidecar,metadata,timestamp,preview", root, work.sub("warm.json")), 1)
            << read_text(work.sub("err.txt"));
        for (const char* format : {"csv", "json"}) {
            const std::string out = work.sub(std::string("report.") + format);
            ASSERT_EQ(run(std::string("--format ") + format, root, out), 1) << read_text(work.sub("err.txt"));
        }
        const auto csv_rows = read_csv_report(read_text(work.sub("report.csv")));
        const auto json_rows = read_json_report(read_text(work.sub("report.json")));
        EXPECT_EQ(csv_rows, json_rows) << root;

        std::set<std::string> corrupted, summaries, in_group;
        for (const auto& row : json_rows) {
            if (row[1] == "corrupted_file") corrupted.insert(row[0]);
            if (row[1] == "metadata_problem_summary" && row[2] == "Missing: copyright, lens") summaries.insert(row[0]);
            if (row[1] == "duplicate_file") in_group.insert(row[0]);
        }
        // The paths as the root spells them.
        const std::string base = tree.dir.path() + "/";
        const auto spelled = [&](const std::set<std::string>& full) {
            std::set<std::string> out;
            for (const auto& p : full) {
                if (root == tree.dir.path()) {
                    out.insert(p);
                } else if (p.starts_with(base + relative_root + "/")) {
                    out.insert(p.substr(base.size()));
                }
            }
            return out;
        };
        const std::set<std::string> good = spelled(tree.good);
        const std::set<std::string> broken = spelled(tree.broken);
        EXPECT_EQ(corrupted, broken) << root;
        EXPECT_EQ(summaries, good) << root;
        // The sound files are one group; the broken ones only pair with
        // their copy below "-ver".
        std::size_t good_in_group = 0;
        for (const auto& path : in_group) {
            good_in_group += good.count(path);
            EXPECT_TRUE(good.count(path) || broken.count(path)) << printable(path);
        }
        EXPECT_EQ(good_in_group, good.size() - 1) << root;
    }
}

}  // namespace
}  // namespace tessaline

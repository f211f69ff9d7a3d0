#pragma once

// Test helpers for the ExifTool seam: a scoped environment variable and
// stand-in ExifTool executables written by the test.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace tessaline::testing {

// `dir / "name"`: the path of "name" inside a test's temp folder.
inline std::string operator/(const TempDir& dir, const std::string& name) { return dir.sub(name); }

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

inline std::string write_file(const std::string& path, const std::string& text, bool executable = false) {
    {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    if (executable) ::chmod(path.c_str(), 0755);
    return path;
}

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes `dir`/exiftool: a stand-in speaking ExifTool's -ver and
// -stay_open protocol. It logs "ver" or "stay_open" to `dir`/calls.log on
// each start, answers every request with one row {"SourceFile": path} per
// path line received (lines starting with "-" are options), and runs the
// Perl statements `on_request` (with $batch counting requests from 1 and
// @paths holding the request's paths) before answering.
inline std::string write_fake_exiftool(const std::string& dir, const std::string& on_request = "") {
    const std::string script = R"PERL(#!/usr/bin/perl
use strict; use warnings;
$| = 1;
open(my $log, '>>', ")PERL" + dir + R"PERL(/calls.log"); print $log (@ARGV && $ARGV[0] eq '-ver' ? "ver\n" : "stay_open\n"); close $log;
if (@ARGV && $ARGV[0] eq '-ver') { print "12.57\n"; exit 0; }
my @paths; my $batch = 0;
sub esc { my $s = shift; $s =~ s/\\/\\\\/g; $s =~ s/"/\\"/g; return $s; }
while (my $line = <STDIN>) {
    chomp $line;
    if ($line =~ /^-execute(\d+)$/) {
        my $n = $1; $batch++;
        )PERL" + on_request + R"PERL(
        print "[" . join(",\n", map { "{\"SourceFile\": \"" . esc($_) . "\"}" } @paths) . "]\n" if @paths;
        print "{ready$n}\n";
        @paths = ();
    } elsif ($line !~ /^-/) {
        push @paths, $line;
    }
}
)PERL";
    return write_file(dir + "/exiftool", script, true);
}

}  // namespace tessaline::testing

# velt-gate.pl: binkd's perl hooks for VELT's gate. An incoming session
# whose password binkd has checked is refused when the node calls again
# inside its minimum pause (velt.cfg, the last ASSHOLE: line that matches):
# velt-gate decides, this script hands its line back to binkd, binkd ends
# the session and sends the line to the caller, whose log shows it.
#
# binkd.cfg:
#   perl-hooks /usr/share/velt/velt-gate.pl
#   perl-var velt_dir /var/lib/velt/node        (the node directory, velt.cfg)
#   perl-var velt_gate /usr/bin/velt-gate       (optional; default: velt-gate on PATH)
#
# binkd takes one perl-hooks file. A script of your own loads this one and
# calls velt_gate() first in its own after_handshake:
#   do '/usr/share/velt/velt-gate.pl';
#   sub after_handshake {
#     my $refusal = velt_gate();
#     return $refusal if $refusal ne '';
#     ...                                     (your own checks)
#   }
# Loaded so, it leaves your after_handshake alone.
#
# Whatever keeps velt-gate from answering (missing, failing, slower than its
# time limit, a velt.cfg it cannot read) lets the session go on, with one
# line in binkd's log telling why. Nothing here writes a password or
# changes the addresses that binkd presents.

package main;

use strict;
use warnings;
no warnings 'once';

use POSIX ();
use Time::HiRes ();

# Seconds velt-gate may take before the session goes on without its answer.
my $velt_gate_limit = 2;

sub velt_gate_log {
    my ($text) = @_;
    Log(2, "velt-gate: $text");
}

# Runs the program with its arguments (no shell), standard input from
# /dev/null, until it ends or the limit is over. Returns its exit status,
# its standard output and error, or (undef, '', '', why) when it gave no
# answer.
sub velt_gate_run {
    my ($program, @args) = @_;
    my ($out_r, $out_w, $err_r, $err_w);
    pipe($out_r, $out_w) && pipe($err_r, $err_w) or return (undef, '', '', "cannot make a pipe: $!");
    my $pid = fork();
    return (undef, '', '', "cannot fork: $!") unless defined $pid;
    if ($pid == 0) {
        close($out_r);
        close($err_r);
        open(STDIN, '<', '/dev/null');
        open(STDOUT, '>&', $out_w);
        open(STDERR, '>&', $err_w);
        # binkd's own descriptors (the caller's socket among them) stay behind.
        if (opendir(my $fds, '/proc/self/fd')) {
            my @open = grep { /^\d+$/ && $_ > 2 } readdir($fds);
            closedir($fds);
            POSIX::close($_) for @open;
        }
        { no warnings 'exec'; exec { $program } $program, @args; }
        print STDERR "cannot run $program: $!\n";
        POSIX::_exit(127);
    }
    close($out_w);
    close($err_w);
    my ($out_fd, $err_fd) = (fileno($out_r), fileno($err_r));
    my %text = ($out_fd => '', $err_fd => '');
    my %open = ($out_fd => $out_r, $err_fd => $err_r);
    my $deadline = Time::HiRes::time() + $velt_gate_limit;
    my $status;
    my $nap = 0.0001;  # waiting for the exit after its output closed: short, then longer
    while (1) {
        my $left = $deadline - Time::HiRes::time();
        last if $left <= 0;
        if (%open) {
            my $bits = '';
            vec($bits, $_, 1) = 1 for keys %open;
            my $ready = select(my $readable = $bits, undef, undef, $left);
            next if $ready < 0 && $!{EINTR};
            last if $ready < 0;
            for my $fd (keys %open) {
                next unless vec($readable, $fd, 1);
                my $got = sysread($open{$fd}, my $chunk, 4096);
                if ($got) { $text{$fd} .= $chunk if length($text{$fd}) < 65536; }
                elsif (!defined $got && $!{EINTR}) { }
                else { close($open{$fd}); delete $open{$fd}; }
            }
            next;
        }
        my $done = waitpid($pid, POSIX::WNOHANG());
        if ($done == $pid) { $status = $?; last; }
        if ($done < 0) { $status = -1; last; }
        Time::HiRes::sleep($nap);
        $nap *= 2 if $nap < 0.01;
    }
    close($_) for values %open;
    my ($out, $err) = ($text{$out_fd}, $text{$err_fd});
    unless (defined $status) {
        kill('KILL', $pid);
        waitpid($pid, 0);
        return (undef, '', '', "no answer within $velt_gate_limit s");
    }
    return ($status, $out, $err, undef);
}

# The first line of a text, without its line end.
sub velt_gate_first_line {
    my ($text) = @_;
    $text = '' unless defined $text;
    $text =~ s/^\s+//;
    my ($line) = split(/\r?\n/, $text, 2);
    return defined $line ? $line : '';
}

# '' lets the session go on; the refusal line ends it.
sub velt_gate {
    return '' unless defined $main::secure && defined $main::SECURE && $main::secure == $main::SECURE;
    my $dir = $main::config{velt_dir};
    if (!defined $dir || $dir eq '') {
        velt_gate_log('perl-var velt_dir is not set; the session goes on');
        return '';
    }
    my $program = $main::config{velt_gate};
    $program = 'velt-gate' if !defined $program || $program eq '';
    my $ip = defined $main::ip && $main::ip ne '' ? $main::ip : '-';
    my ($status, $out, $err, $why) = velt_gate_run($program, $dir, int($main::start), $ip, @main::he);
    if (defined $why) {
        velt_gate_log("$why; the session goes on");
        return '';
    }
    my $reason = velt_gate_first_line($err);
    if ($status != 0) {
        my $how = $status == -1 ? 'its exit status is lost'
                : ($status & 127) ? 'killed by signal ' . ($status & 127)
                : 'exit status ' . ($status >> 8);
        velt_gate_log(($reason ne '' ? "$reason ($how)" : $how) . '; the session goes on');
        return '';
    }
    velt_gate_log($reason) if $reason ne '';
    return velt_gate_first_line($out);
}

# The hook itself, unless a script that loaded this one has its own.
*main::after_handshake = \&velt_gate unless defined &main::after_handshake;

1;

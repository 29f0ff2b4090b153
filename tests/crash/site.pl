#!/usr/bin/perl
# The site the power-loss trials rewrite, and the check of what a trial left of it.
#
#   site.pl make DIR MANIFEST COUNT SEED SEARCH REPLACEMENT
#       writes COUNT files under DIR (nested folders; html, php and txt pages of 2-20 KB, two
#       thirds holding SEARCH; a few hard-link pairs and symlinks; varied modes) and a manifest
#       line per name: its kind, path, the SHA-256 of its bytes before the run and after a
#       plain replacement of every SEARCH by REPLACEMENT, its mode, and its link group or target.
#   site.pl check DIR MANIFEST either|old|new
#       compares DIR with the manifest: every file must hold its old or its new bytes (either),
#       its old ones (old) or its new ones (new), keep its mode, hard links and symlinks; with
#       either, a file with hard links torn by its in-place rewrite counts apart (torn) when its
#       new bytes stand whole beside it. Prints one line of counts, NAME=N separated by spaces,
#       and the first few faults on the error output.
use strict;
use warnings;
use Digest::SHA qw(sha256_hex);
use File::Find;
use File::Path qw(make_path);

sub Slurp {
    my ($path) = @_;
    open(my $in, '<:raw', $path) or return undef;
    local $/;
    my $bytes = <$in>;
    close($in);
    return defined $bytes ? $bytes : '';
}

my @words = qw(lorem ipsum dolor sit amet consectetur adipiscing elit sed eiusmod tempor
    incididunt labore dolore magna aliqua veniam nostrud exercitation ullamco laboris nisi
    aliquip commodo consequat duis aute irure reprehenderit voluptate velit esse cillum fugiat
    nulla pariatur excepteur sint occaecat cupidatat proident sunt culpa officia deserunt);

sub Line {
    my ($search) = @_;
    my $text = join(' ', map { $words[int(rand(@words))] } 1 .. 6 + int(rand(8)));
    return $text unless defined $search;
    my @shapes = (
        "<a href=\"$search/page.html\">$text</a>",
        "<img src=\"$search/logo.png\" alt=\"$text\">",
        "\$url = '$search/index.php'; // $text",
        "see $search for $text",
    );
    return $shapes[int(rand(@shapes))];
}

sub Page {
    my ($kind, $size, $search) = @_;
    my @lines;
    push @lines, $kind eq 'php' ? '<?php' : $kind eq 'html' ? '<!DOCTYPE html><html><body>' : 'notes';
    my $length = 0;
    my @hits;
    if (defined $search) {
        @hits = map { int(rand($size)) } 1 .. 1 + int(rand(4));
    }
    while ($length < $size) {
        my $hit = grep { $_ >= $length && $_ < $length + 90 } @hits;
        my $line = Line($hit ? $search : undef);
        # A few lines of Cyrillic text in UTF-8: the run must keep them byte for byte.
        $line .= " \xd0\xbf\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80" if rand() < 0.05;
        push @lines, "<p>$line</p>";
        $length += length($line) + 8;
    }
    push @lines, $kind eq 'php' ? '?>' : $kind eq 'html' ? '</body></html>' : 'end';
    my $break = rand() < 0.2 ? "\r\n" : "\n";
    my $text = join($break, @lines);
    $text .= $break if rand() < 0.9;
    return $text;
}

sub Make {
    my ($dir, $manifest, $count, $seed, $search, $replacement) = @_;
    srand($seed);
    my @modes = (0644, 0644, 0644, 0664, 0640, 0600, 0755);
    my @kinds = qw(html html php txt);
    my @entries;    # [kind, path, old, new, mode, extra]
    my @holding;    # indexes of regular files that hold the search text
    my $perFolder = 25;
    for my $n (0 .. $count - 1) {
        my $folder = int($n / $perFolder);
        # Three levels: sections, their sub-folders, and every fourth sub-folder one deeper.
        my $path = sprintf('s%02d/d%02d', int($folder / 10), $folder % 10);
        $path .= sprintf('/deep%d', $folder % 3) if $folder % 4 == 3;
        my $kind = $kinds[int(rand(@kinds))];
        $path .= sprintf('/page%05d.%s', $n, $kind);
        my $holds = rand() < 2 / 3;
        my $old = Page($kind, 2048 + int(rand(18 * 1024)), $holds ? $search : undef);
        (my $new = $old) =~ s/\Q$search\E/$replacement/g;
        push @holding, scalar(@entries) if $holds;
        push @entries, ['f', $path, $old, $new, $modes[int(rand(@modes))], ''];
    }
    # Hard-link pairs (the engine rewrites these in place) and symlinks, on files that change.
    my $pairs = $count >= 2000 ? int($count / 500) : 4;
    my @files = map { $entries[$_] } @holding;
    for my $pair (0 .. $pairs - 1) {
        my $target = $files[int(rand(@files))];
        next if $target->[0] ne 'f';
        $target->[0] = 'h';
        $target->[5] = "g$pair";
        (my $other = $target->[1]) =~ s{^s(\d\d)}{sprintf('s%02d', ($1 + 1) % 100)}e;
        $other =~ s{[^/]+$}{shared$pair.html};
        push @entries, ['h', $other, $target->[2], $target->[3], $target->[4], "g$pair", $target->[1]];
    }
    for my $link (0 .. $pairs - 1) {
        my $target = $files[int(rand(@files))];
        next if $target->[0] ne 'f';
        push @entries, ['l', "alias$link.html", '', '', 0777, $target->[1]];
    }
    open(my $out, '>', $manifest) or die "$manifest: $!\n";
    for my $entry (@entries) {
        my ($kind, $path, $old, $new, $mode, $extra, $linkTo) = @$entry;
        my $full = "$dir/$path";
        (my $parent = $full) =~ s{/[^/]+$}{};
        make_path($parent);
        if ($kind eq 'l') {
            symlink($extra, $full) or die "$full: $!\n";
            print $out join("\t", 'l', $path, '-', '-', '-', $extra), "\n";
            next;
        }
        if (defined $linkTo) {
            link("$dir/$linkTo", $full) or die "$full: $!\n";
        } else {
            open(my $file, '>:raw', $full) or die "$full: $!\n";
            print $file $old;
            close($file) or die "$full: $!\n";
            chmod($mode, $full) or die "$full: $!\n";
        }
        print $out join("\t", $kind, $path, sha256_hex($old), sha256_hex($new),
            sprintf('%04o', $mode), $extra), "\n";
    }
    close($out) or die "$manifest: $!\n";
}

# Whether the in-place rewrite's copy, .NAME.verbmill-new beside one of a file's names, holds
# the file's new bytes.
sub NewBeside {
    my ($dir, $paths, $newSum) = @_;
    for my $path (@$paths) {
        (my $copy = "$dir/$path") =~ s{([^/]+)$}{.$1.verbmill-new};
        my $bytes = Slurp($copy);
        return 1 if defined $bytes && sha256_hex($bytes) eq $newSum;
    }
    return 0;
}

sub Check {
    my ($dir, $manifest, $want) = @_;
    my %count = map { $_ => 0 } qw(old new torn wrong empty nul other missing links symlinks modes extra);
    my @faults;
    my %groups;
    my %known;
    open(my $in, '<', $manifest) or die "$manifest: $!\n";
    chomp(my @lines = <$in>);
    close($in);
    my %names;    # link group -> its names
    for my $line (@lines) {
        my ($kind, $path, undef, undef, undef, $extra) = split(/\t/, $line, -1);
        push @{$names{$extra}}, $path if $kind eq 'h';
    }
    for my $line (@lines) {
        my ($kind, $path, $oldSum, $newSum, $mode, $extra) = split(/\t/, $line, -1);
        my $full = "$dir/$path";
        $known{$full} = 1;
        my @st = lstat($full);
        if (!@st) {
            ++$count{missing};
            push @faults, "$path: missing";
            next;
        }
        if ($kind eq 'l') {
            my $target = readlink($full);
            if (!-l _ || !defined $target || $target ne $extra) {
                ++$count{symlinks};
                push @faults, "$path: no longer the symlink to $extra";
            }
            next;
        }
        if (!-f _) {
            ++$count{other};
            push @faults, "$path: not a regular file";
            next;
        }
        push @{$groups{$extra}}, "$st[0]:$st[1]" if $kind eq 'h';
        if (sprintf('%04o', $st[2] & 07777) ne $mode) {
            ++$count{modes};
            push @faults, sprintf('%s: mode %04o, was %s', $path, $st[2] & 07777, $mode);
        }
        my $bytes = Slurp($full);
        $bytes = '' unless defined $bytes;
        my $sum = sha256_hex($bytes);
        my $isOld = $sum eq $oldSum;
        my $isNew = $sum eq $newSum;
        # A file the run leaves as it was has the same old and new bytes: it counts as old.
        if (($isOld && $want ne 'new') || ($isNew && $want ne 'old')) {
            ++$count{$isOld ? 'old' : 'new'};
        } elsif ($isOld || $isNew) {
            ++$count{wrong};
            push @faults, "$path: still holds its " . ($isOld ? 'old' : 'new') . ' bytes';
        } elsif ($want eq 'either' && $kind eq 'h' && NewBeside($dir, $names{$extra}, $newSum)) {
            # A file with other hard links is rewritten in place, which no rename makes
            # atomic: the engine first makes its whole new content durable beside one of its
            # names, and a cut midway leaves that copy. Counted apart; the undo must still
            # give it its old bytes back.
            ++$count{torn};
            push @faults, sprintf('%s: torn in place, its new bytes beside it (%d bytes)', $path,
                length($bytes));
        } else {
            my $what = length($bytes) == 0 ? 'empty' : $bytes =~ /^\0+$/ ? 'nul' : 'other';
            ++$count{$what};
            push @faults, sprintf('%s: %s (%d bytes)', $path,
                { empty => 'empty', nul => 'NUL bytes only', other => 'neither old nor new' }->{$what},
                length($bytes));
        }
    }
    for my $group (sort keys %groups) {
        my %inodes = map { $_ => 1 } @{$groups{$group}};
        if (keys(%inodes) != 1) {
            ++$count{links};
            push @faults, "hard-link pair $group: no longer one file";
        }
    }
    # Whatever else the site holds now (a temporary file a run left, say) is counted, not
    # judged: the engine documents the one it may leave.
    my @extra;
    find({ no_chdir => 1, wanted => sub {
        return if -d $_ || $known{$File::Find::name};
        ++$count{extra};
        push @extra, substr($File::Find::name, length($dir) + 1) . ': left in the site';
    } }, $dir);
    print join(' ', map { "$_=$count{$_}" } sort keys %count), "\n";
    for my $list ([\@faults, 5], [\@extra, 3]) {
        my ($lines, $most) = @$list;
        print STDERR "$_\n" for @$lines[0 .. ($#$lines < $most - 1 ? $#$lines : $most - 1)];
        print STDERR '... and ', @$lines - $most, " more\n" if @$lines > $most;
    }
}

my $command = shift(@ARGV) // '';
if ($command eq 'make' && @ARGV == 6) {
    Make(@ARGV);
} elsif ($command eq 'check' && @ARGV == 3 && $ARGV[2] =~ /^(either|old|new)$/) {
    Check(@ARGV);
} else {
    die "usage: site.pl make DIR MANIFEST COUNT SEED SEARCH REPLACEMENT\n"
        . "       site.pl check DIR MANIFEST either|old|new\n";
}

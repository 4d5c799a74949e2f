#!/usr/bin/perl
# Checks that the sample machines, tests, benchmarks, tools and READMEs use
# invented hardware only: every PCI/USB vendor id they name (VEN_xxxx,
# VID_xxxx, VIDxxxx, the vendor half of SUBSYS_ssssvvvv) must be one that no
# maker holds in hwdata's pci.ids or usb.ids, and no machine file may give a
# registered maker as "Mfg" or "ProviderName". Text in hex(...) values of .reg
# files (UTF-16 strings) and UTF-16 files is read too.
#   check-invented-ids.pl SOURCE_DIR [PCI_IDS USB_IDS]
use strict;
use warnings;
use File::Find;
use Encode qw(decode);

my ($root, $pciIds, $usbIds) = @ARGV;
die "usage: $0 SOURCE_DIR [PCI_IDS USB_IDS]\n" unless defined $root && -d $root;
$pciIds //= '/usr/share/misc/pci.ids';
$usbIds //= '/usr/share/misc/usb.ids';

# 0xFFFF is what a bus reads where no device answers, held by nobody; a
# subsystem of 0000 means "none".
my %anyVendorAllowed = (ffff => 1);
my %subsystemVendorAllowed = (%anyVendorAllowed, '0000' => 1);
# Windows' own software devices name Windows' maker.
my %makerAllowed = (microsoft => 1);

my (%vendors, %makers);
for my $file ($pciIds, $usbIds) {
  open(my $in, '<:encoding(UTF-8)', $file) or die "$file: $! (the Debian package hwdata provides it)\n";
  while (<$in>) {
    next unless /^([0-9a-f]{4})  (.+?)\s*$/;
    my ($id, $maker) = ($1, $2);
    $vendors{$id} //= "$maker ($file)";
    my ($word) = lc($maker) =~ /^([a-z][a-z0-9-]{2,})/;
    $makers{$word} //= $maker if defined $word;
  }
}
die "no vendors read from $pciIds and $usbIds\n" unless %vendors;

my @files;
push @files, glob("$root/Samples/*.reg"), grep { -f } ("$root/README.md", "$root/Samples/README.md");
find({no_chdir => 1, wanted => sub { push @files, $File::Find::name if -f && !-l }},
     grep { -d } map { "$root/$_" } qw(Tests Bench Tools));

my ($failures, $checked) = (0, 0);
sub fail { my ($where, $what) = @_; print "$where: $what\n"; ++$failures; }

sub check_vendor {
  my ($where, $form, $vendor, $allowed) = @_;
  $vendor = lc $vendor;
  ++$checked;
  fail($where, "$form names vendor $vendor, held by $vendors{$vendor}") if !$allowed->{$vendor} && $vendors{$vendor};
}

# An id written with more than four digits is read by its low four (the
# scanner keeps the low bits), and reads as its first four to a person: both
# must be invented.
sub check_id_digits {
  my ($where, $form, $digits) = @_;
  check_vendor($where, $form, substr($digits, 0, 4), \%anyVendorAllowed);
  check_vendor($where, $form, substr($digits, -4), \%anyVendorAllowed) if length($digits) > 4;
}

sub check_text {
  my ($where, $text) = @_;
  while ($text =~ /\bVEN_(?:0x)?([0-9a-f]{4,})/gi) { check_id_digits($where, "VEN_$1", $1) }
  while ($text =~ /(?<![a-z])VID_?([0-9a-f]{4,})/gi) { check_id_digits($where, "VID_$1", $1) }
  while ($text =~ /SUBSYS_[0-9a-f]{4}([0-9a-f]{4})(?![0-9a-f])/gi) {
    check_vendor($where, "SUBSYS_....$1", $1, \%subsystemVendorAllowed);
  }
  while ($text =~ /^"(Mfg|ProviderName)"="([^"]*)"/gm) {
    my ($name, $value) = ($1, $2);
    my ($word) = lc($value) =~ /^([a-z][a-z0-9-]{2,})/;
    fail($where, "\"$name\" \"$value\" is the registered maker $makers{$word}")
      if defined $word && $makers{$word} && !$makerAllowed{$word};
  }
}

# The strings inside hex(...) data: the bytes as UTF-16LE text.
sub hex_strings {
  my ($text) = @_;
  my @found;
  while ($text =~ /=hex(?:\([0-9a-f]+\))?:((?:[0-9a-f]{2}|,|\\\r?\n\s*)*)/gi) {
    my $bytes = pack('C*', map { hex } ($1 =~ /([0-9a-f]{2})/gi));
    push @found, decode('UTF-16LE', $bytes . (length($bytes) % 2 ? "\0" : ''));
  }
  return @found;
}

for my $file (sort @files) {
  open(my $in, '<:raw', $file) or die "$file: $!\n";
  my $raw = do { local $/; <$in> };
  my $text = $raw =~ /^\xFF\xFE/ ? decode('UTF-16LE', substr($raw, 2)) : $raw;
  (my $where = $file) =~ s/^\Q$root\E\/?//;
  my $line = 0;
  check_text("$where:" . ++$line, $_) for split /\n/, $text;
  if ($file =~ /\.reg$/i) {
    check_text("$where (hex data)", $_) for hex_strings($text);
  }
}

print "checked $checked vendor ids in " . scalar(@files) . " files\n";
exit($failures ? 1 : 0);

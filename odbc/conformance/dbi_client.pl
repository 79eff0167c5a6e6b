#!/usr/bin/perl
# A Perl DBI client (DBD::ODBC over unixODBC) as Perl applications use a data source: connect with AutoCommit
# off, create and fill a table through placeholders, read it back exactly, count the rows an UPDATE changed,
# roll back and commit, and ask the catalog (table_info, column_info, primary_key where the driver has
# SQLPrimaryKeys) and get_info for the database's name.
#
# Usage: dbi_client.pl <connection string> <dialect> <integer type> <character type>
use strict;
use warnings;

use DBI;

my ($connect, $dialect, $int_type, $text_type) = @ARGV;
die "usage: dbi_client.pl <connection string> <dialect> <integer type> <character type>\n" unless defined $text_type;

my ($passed, $failed) = (0, 0);
sub check {
    my ($ok, $what) = @_;
    if ($ok) { ++$passed } else { ++$failed; print STDERR "FAILED: $what\n" }
}

my $dbh = DBI->connect("dbi:ODBC:$connect", undef, undef,
                       {RaiseError => 1, PrintError => 0, AutoCommit => 0, LongReadLen => 100000});
check(defined $dbh, "connects");

my $dbms = $dbh->get_info(17);    # SQL_DBMS_NAME
check(defined $dbms && length $dbms, "get_info(SQL_DBMS_NAME) names the database");
my $folding = $dbh->get_info(28);    # SQL_IDENTIFIER_CASE
my $stored = sub { my $n = shift; $folding == 1 ? uc $n : $folding == 2 ? lc $n : $n };

my $null = $dialect eq 'sybase' ? ' null' : '';
$dbh->do("create table dbi_probe (k $int_type not null, note $text_type$null, primary key (k))");
$dbh->commit;

# placeholders, NULL and text with quotes and non-ASCII letters come back exactly
my @rows = ([1, "plain"], [2, undef], [3, "it's \"quoted\""], [4, "caf\x{e9} na\x{ef}ve"]);
my $ins = $dbh->prepare("insert into dbi_probe (k, note) values (?, ?)");
$ins->execute(@$_) for @rows;
my $got = $dbh->selectall_arrayref("select k, note from dbi_probe order by k");
check(@$got == @rows, "every inserted row reads back");
for my $i (0 .. $#rows) {
    my ($k, $note) = @{$got->[$i] || []};
    $note =~ s/ +$// if defined $note;    # fixed-width character columns are blank-padded
    check(defined $k && $k == $rows[$i][0], "key of row $i");
    check((defined $note ? $note : '<null>') eq (defined $rows[$i][1] ? $rows[$i][1] : '<null>'),
          "value of row $i: " . (defined $note ? $note : '<null>'));
}

# the count of an UPDATE is right or unknown (-1)
my $n = $dbh->do("update dbi_probe set note = 'x' where k > 2");
check($n == 2 || $n == -1, "an UPDATE of two rows counts 2 or -1 (got $n)");
$dbh->rollback;
my ($kept) = $dbh->selectrow_array("select count(*) from dbi_probe where note = 'x'");
check($kept == 0, "a rolled-back UPDATE left nothing ($kept)");
$dbh->commit;

# the catalog
my $table = $stored->("dbi_probe");
my $tables = $dbh->table_info(undef, undef, $table, undef)->fetchall_arrayref({});
check(scalar(grep { $_->{TABLE_NAME} eq $table } @$tables) == 1, "table_info lists $table");
my $columns = $dbh->column_info(undef, undef, $table, undef)->fetchall_arrayref({});
check(join(',', map { $_->{COLUMN_NAME} } @$columns) eq join(',', map { $stored->($_) } qw(k note)),
      "column_info lists the columns in order");
# a driver without SQLPrimaryKeys (its document says which) is answered IM001 by the Driver Manager
my @keys = eval { $dbh->primary_key(undef, undef, $table) };
if ($@) {
    check($dbh->state eq 'IM001', "primary_key fails only for want of SQLPrimaryKeys: $@");
} else {
    check("@keys" eq $stored->("k"), "primary_key names the key column (@keys)");
}

$dbh->do("drop table dbi_probe");
$dbh->commit;
$dbh->disconnect;
print "$passed passed, $failed failed\n";
exit($failed ? 1 : 0);

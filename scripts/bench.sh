#!/usr/bin/env bash
# Measures the migration on generated workspaces and sets it against three
# floors that the sqlite3 shell alone reaches on copies of the same data:
#   bulk floor:         every row copied with one INSERT ... SELECT per table,
#                       all in one transaction;
#   syncing floor:      the same rows written in one transaction per node into
#   (txn-sync)          the current database in WAL mode with the shell's
#                       default synchronous setting (FULL, as the tool runs):
#                       the least that writing each node on its own costs
#                       when every commit waits for the disk;
#   non-syncing floor:  the same script with PRAGMA synchronous = NORMAL, so
#   (txn-nosync)        that a commit in WAL mode does not wait for the disk:
#                       the processor's share of one transaction per node.
# The sizes take turns, one run of each per round, so that a drift in the
# machine's speed touches them alike. For each size it prints the median of
# its runs (each on a fresh copy):
# wall time, nodes per second, peak resident memory, and the ratios of the
# tool's time to the three floors; at the end the time ratio between
# consecutive sizes, the growth of peak memory per node between the two
# largest sizes, and the targets with what this run measured for each
# (10,000 nodes within 0.7 of the syncing floor and 2.5 of the non-syncing
# one, t(10,000)/t(1,000) at most 11, under 100 MB at 30,000 nodes). It
# reports; it passes or fails nothing.
#
# Then the scaling within one workspace of 12 nodes: one node with 10,000 and
# 40,000 more install sets, and 10,000 and 40,000 more session rows of the
# user in both databases. Four times the rows must take at most four times
# as long (with a quarter more for a machine whose speed drifts): a path
# that costs the square of them would take sixteen times.
#
# Usage: scripts/bench.sh [NODES[:RUNS]...]   (default: 1000 10000 30000:1)
#   A size given as NODES:RUNS is run RUNS times instead of BENCH_RUNS times.
# Environment: BENCH_RUNS (default 3); BENCH_KEEP=1 keeps the work folder;
# BENCH_TOOL=PATH measures that zorva-migrate executable instead of the one
# just built (to compare two builds on the same machine); BENCH_SCALING=0
# leaves out the scaling runs.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/common.sh
source "$root/scripts/common.sh"

arguments=("$@")
if [ "${#arguments[@]}" -eq 0 ]; then
    # The largest size once only, to keep the whole run short.
    arguments=(1000 10000 30000:1)
fi
runs="${BENCH_RUNS:-3}"
if ! [[ "$runs" =~ ^[1-9][0-9]*$ ]]; then
    echo "bench.sh: BENCH_RUNS is not a positive count: $runs" >&2
    exit 2
fi
# The scaling runs' count (runs is reused below).
scaled_runs="$runs"
sizes=() size_runs=()
for argument in "${arguments[@]}"; do
    if ! [[ "$argument" =~ ^([1-9][0-9]*)(:([1-9][0-9]*))?$ ]]; then
        echo "bench.sh: not a positive count of nodes (NODES or NODES:RUNS): $argument" >&2
        exit 2
    fi
    sizes+=("${BASH_REMATCH[1]}")
    size_runs+=("${BASH_REMATCH[3]:-$runs}")
done

install_missing_packages "${build_packages[@]}" sqlite3 openssl time
build_dir="$root/build-release"
build_project "$root" "$build_dir" Release -DBUILD_TESTING=OFF >/dev/null
tool="${BENCH_TOOL:-$build_dir/bin/zorva-migrate}"
generator="$build_dir/bin/zorva-sample-workspace"

work="$(mktemp -d "${TMPDIR:-/tmp}/zorva-bench.XXXXXX")"
if [ "${BENCH_KEEP:-0}" != 1 ]; then
    trap 'rm -rf "$work"' EXIT
fi

user="$(id -un | tr '[:upper:]' '[:lower:]')"
old_version=6_5_0_0
current_version=7_6_2_0
# A key made for this benchmark only; a real installation uses the product's own.
ZORVA_CREDENTIAL_KEY="$(openssl rand -hex 32)"
export ZORVA_CREDENTIAL_KEY

class_tables=(CNodeData CNodeSettings CNodeSpecificDataPlaceHolder CInstallSet CFederationNodeData)
link_tables=(CNodeData_polymorphic CNodeSettings_polymorphic)
link_columns='parent_id, child_id, child_type, child_name'

# ---------------------------------------------------------------------------
# Helpers

now_ns() { date +%s%N; }

# seconds_between START_NS END_NS
seconds_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'; }

# The median of the numbers given.
median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
        if (NR % 2) printf "%.3f", v[(NR + 1) / 2]; else printf "%.3f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# ratio A B: A/B with two decimals, "-" when B is zero.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }

# Writes every dirty page to disk before a timed run, so that no run pays
# for the write-back of the copies, workspaces and scripts made before it
# (the first run of a size would otherwise share the disk with them).
settle() { sync; }

sql_text() { printf "'%s'" "${1//\'/\'\'}"; }

columns_of() {
    sqlite3 -batch -noheader "$1" "SELECT name FROM pragma_table_info($(sql_text "$2")) ORDER BY cid"
}

# The columns of TABLE that both databases have, in the current database's order.
common_columns() {
    local old_db=$1 current_db=$2 table=$3
    columns_of "$current_db" "$table" | grep -Fx -f <(columns_of "$old_db" "$table")
}

# Rows written into the node graph tables of a database.
graph_rows() {
    local db=$1 sql="" table
    for table in "${class_tables[@]}" "${link_tables[@]}"; do
        sql+="${sql:+ + }(SELECT count(*) FROM \"$table\")"
    done
    sqlite3 -batch -noheader "$db" "SELECT $sql"
}

# ---------------------------------------------------------------------------
# Workspaces and floor scripts

# make_workspace NODES DIR: an older database of NODES nodes of the user
# (legacy credentials, link tables without an index on parent_id) and a
# current database holding the user's session and no nodes.
make_workspace() {
    local nodes=$1 dir=$2
    "$generator" --db "$dir/ZORVA/$old_version/zorva.pdb" --flavour legacy --user "$user" \
        --session S-OLD-1 --nodes "$nodes"
    "$generator" --db "$dir/ZORVA/$current_version/zorva.pdb" --flavour current --user "$user" \
        --session S-CUR-1 --nodes 0
}

# The rows added for the scaling runs: scaled_kinds[i] at scaled_counts[i].
scaled_kinds=(children children sessions sessions)
scaled_counts=(10000 40000 10000 40000)
# The nodes of the user in a scaling workspace.
scaled_nodes=12

# make_scaled_workspace KIND COUNT DIR: the workspace of scaled_nodes nodes
# with, for KIND children, COUNT more install sets linked to the user's first
# node (its row 1), or for sessions, COUNT more session rows of the user in
# both databases.
make_scaled_workspace() {
    local kind=$1 count=$2 dir=$3 rows db
    make_workspace "$scaled_nodes" "$dir"
    rows="WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $count)"
    if [ "$kind" = children ]; then
        sqlite3 -batch "$dir/ZORVA/$old_version/zorva.pdb" \
            "$rows INSERT INTO CInstallSet (h_id_h_LONGLONG, attachable_id_h_LONGLONG, attachable_type_h_STRING,
                 name_h_STRING, version_h_STRING, size_h_LONGLONG)
             SELECT 1000000 + i, 1, 'CNodeData', 'extra-' || i, '1.0', i FROM n;
             $rows INSERT INTO CNodeData_polymorphic ($link_columns)
             SELECT 1, 1000000 + i, 'CInstallSet', 'install_sets' FROM n;"
    else
        for db in "$dir/ZORVA/$old_version/zorva.pdb" "$dir/ZORVA/$current_version/zorva.pdb"; do
            sqlite3 -batch "$db" "$rows INSERT INTO CSessionData (username_h_STRING, sessionId_h_STRING)
                SELECT $(sql_text "$user"), 'S-EXTRA-' || i FROM n;"
        done
    fi
}

# bulk_script OLD_DB CURRENT_DB: one INSERT ... SELECT per table in one
# transaction. It attaches the older database by its path relative to the
# workspace, where the floor runs.
bulk_script() {
    local old_db=$1 current_db=$2 table columns
    echo "ATTACH '$old_version/zorva.pdb' AS old;"
    echo "BEGIN;"
    for table in "${class_tables[@]}"; do
        columns="$(common_columns "$old_db" "$current_db" "$table" | sed 's/.*/"&"/' | paste -sd, -)"
        echo "INSERT INTO main.\"$table\" ($columns) SELECT $columns FROM old.\"$table\";"
    done
    for table in "${link_tables[@]}"; do
        echo "INSERT INTO main.\"$table\" ($link_columns) SELECT $link_columns FROM old.\"$table\";"
    done
    echo "COMMIT;"
}

# insert_text OLD_DB CURRENT_DB TABLE: an SQL expression over the row alias
# t that gives the INSERT statement writing that row (common columns only).
insert_text() {
    local old_db=$1 current_db=$2 table=$3 names="" values="" column
    while read -r column; do
        names+="${names:+,}\"$column\""
        values+="${values:+ || ',' || }quote(t.\"$column\")"
    done < <(common_columns "$old_db" "$current_db" "$table")
    printf "'INSERT INTO \"%s\" (%s) VALUES (' || %s || ');'" "$table" "$names" "$values"
}

link_text() {
    printf "'INSERT INTO \"%s\" (%s) VALUES (' || quote(l.parent_id) || ',' || quote(l.child_id) || ','
        || quote(l.child_type) || ',' || quote(l.child_name) || ');'" "$1" "$link_columns"
}

# transaction_script OLD_DB CURRENT_DB: per node BEGIN, the node's rows and
# link rows (each row before the link rows that name it), COMMIT.
transaction_script() {
    local old_db=$1 current_db=$2 child sql
    sql="WITH parts(node, step, sub, text) AS ("
    sql+=" SELECT t.h_id_h_LONGLONG, 0, 0, 'BEGIN;' FROM \"CNodeData\" t"
    sql+=" UNION ALL SELECT t.h_id_h_LONGLONG, 1, 0, $(insert_text "$old_db" "$current_db" CNodeData) FROM \"CNodeData\" t"
    for child in CNodeSettings CInstallSet CFederationNodeData; do
        sql+=" UNION ALL SELECT l.parent_id, 2, l.rowid, $(insert_text "$old_db" "$current_db" "$child")"
        sql+=" FROM \"CNodeData_polymorphic\" l JOIN \"$child\" t"
        sql+=" ON t.h_id_h_LONGLONG = l.child_id AND l.child_type = '$child'"
    done
    sql+=" UNION ALL SELECT n.parent_id, 3, l.rowid, $(insert_text "$old_db" "$current_db" CNodeSpecificDataPlaceHolder)"
    sql+=" FROM \"CNodeSettings_polymorphic\" l"
    sql+=" JOIN \"CNodeData_polymorphic\" n ON n.child_id = l.parent_id AND n.child_type = 'CNodeSettings'"
    sql+=" JOIN \"CNodeSpecificDataPlaceHolder\" t ON t.h_id_h_LONGLONG = l.child_id"
    sql+=" UNION ALL SELECT n.parent_id, 4, l.rowid, $(link_text CNodeSettings_polymorphic)"
    sql+=" FROM \"CNodeSettings_polymorphic\" l"
    sql+=" JOIN \"CNodeData_polymorphic\" n ON n.child_id = l.parent_id AND n.child_type = 'CNodeSettings'"
    sql+=" UNION ALL SELECT l.parent_id, 5, l.rowid, $(link_text CNodeData_polymorphic)"
    sql+=" FROM \"CNodeData_polymorphic\" l"
    sql+=" UNION ALL SELECT t.h_id_h_LONGLONG, 9, 0, 'COMMIT;' FROM \"CNodeData\" t"
    sql+=") SELECT text FROM parts ORDER BY node, step, sub;"
    sqlite3 -batch -noheader "$old_db" "$sql"
}

# ---------------------------------------------------------------------------
# One run of each kind; each prints its wall time in seconds.

# run_tool NODES PRISTINE RUN_DIR: the tool on a fresh copy; also writes the
# peak resident memory in KB to RUN_DIR/rss.
run_tool() {
    local nodes=$1 pristine=$2 dir=$3 start end status=0
    cp -a "$pristine" "$dir"
    settle
    start="$(now_ns)"
    printf '1\n1\n' | TEMP="$dir" /usr/bin/time -v -o "$dir/time.txt" "$tool" --report "$dir/run.json" \
        >"$dir/output.txt" 2>&1 \
        || status=$?
    end="$(now_ns)"
    if [ "$status" -ne 0 ] \
        || ! grep -qxF "Successfully migrated $nodes nodes into $current_version" "$dir/output.txt"; then
        echo "bench.sh: the tool failed on $nodes nodes (exit code $status); its last lines:" >&2
        tail -n 5 "$dir/output.txt" >&2
        exit 1
    fi
    # The answers assume the older version is the first entry of the version menu.
    if ! grep -qxF "$(printf '\t1 > %s' "$old_version")" "$dir/output.txt"; then
        echo "bench.sh: $old_version is not the first entry of the version menu" >&2
        exit 1
    fi
    awk -F': ' '/Maximum resident set size/ { print $2 }' "$dir/time.txt" >"$dir/rss"
    seconds_between "$start" "$end"
}

# run_verify NODES RUN_DIR: --verify on the report of the tool's run in
# RUN_DIR, which must find every node equal.
run_verify() {
    local nodes=$1 dir=$2 start end status=0
    settle
    start="$(now_ns)"
    "$tool" --verify "$dir/run.json" >"$dir/verify.txt" 2>&1 || status=$?
    end="$(now_ns)"
    if [ "$status" -ne 0 ] \
        || ! grep -qxF "Verified $nodes nodes: $nodes equal, 0 differ, 0 missing" "$dir/verify.txt"; then
        echo "bench.sh: --verify failed on $nodes nodes (exit code $status); its last lines:" >&2
        tail -n 5 "$dir/verify.txt" >&2
        exit 1
    fi
    seconds_between "$start" "$end"
}

# run_floor SCRIPT PRISTINE RUN_DIR: the sqlite3 shell runs SCRIPT on a fresh
# copy of the current database (in WAL mode, as the tool leaves it), from the
# copy's workspace folder. The synchronous setting is the shell's default
# unless SCRIPT sets it.
run_floor() {
    local script=$1 pristine=$2 dir=$3 start end db="$current_version/zorva.pdb"
    cp -a "$pristine" "$dir"
    (cd "$dir/ZORVA" && sqlite3 -batch "$db" 'PRAGMA journal_mode = WAL;' >/dev/null)
    settle
    start="$(now_ns)"
    (cd "$dir/ZORVA" && sqlite3 -batch -bail "$db" <"$script" >/dev/null)
    end="$(now_ns)"
    seconds_between "$start" "$end"
}

# ---------------------------------------------------------------------------

echo "zorva-migrate benchmark: $tool"
echo "$(nproc) cores, SQLite $(sqlite3 --version | cut -d' ' -f1),"
synchronous_names=(OFF NORMAL FULL EXTRA)
default_synchronous="$(sqlite3 -batch :memory: 'PRAGMA synchronous')"
echo "synchronous: ${synchronous_names[$default_synchronous]:-$default_synchronous} (the library's default)" \
    "for the syncing floor, NORMAL for the non-syncing floor"
echo "median of the runs of each size, each on a fresh copy of the workspace; the sizes take turns"
echo

# Every workspace and floor script is made before any timing; only running
# them is measured.
for index in "${!sizes[@]}"; do
    nodes="${sizes[$index]}"
    pristine="$work/pristine-$index-$nodes"
    make_workspace "$nodes" "$pristine"
    old_db="$pristine/ZORVA/$old_version/zorva.pdb"
    current_db="$pristine/ZORVA/$current_version/zorva.pdb"
    bulk_script "$old_db" "$current_db" >"$work/bulk-$index.sql"
    transaction_script "$old_db" "$current_db" >"$work/transactions-$index.sql"
    { echo "PRAGMA synchronous = NORMAL;"; cat "$work/transactions-$index.sql"; } \
        >"$work/transactions-nosync-$index.sql"
done

scaling="${BENCH_SCALING:-1}"
if [ "$scaling" = 1 ]; then
    for index in "${!scaled_kinds[@]}"; do
        make_scaled_workspace "${scaled_kinds[$index]}" "${scaled_counts[$index]}" "$work/scaled-$index"
    done
fi

# The sizes take turns, one run of each per round, so that a machine whose
# speed drifts while the benchmark runs slows every size alike and the ratios
# between sizes stay fair. Each round runs the tool and the three floors of a
# size one after the other.
declare -A tool_times verify_times bulk_times transaction_times nosync_times rss_values expected_rows
max_runs=0
for runs in "${size_runs[@]}"; do
    if [ "$runs" -gt "$max_runs" ]; then max_runs="$runs"; fi
done
for ((run = 1; run <= max_runs; ++run)); do
    for index in "${!sizes[@]}"; do
        if [ "$run" -gt "${size_runs[$index]}" ]; then continue; fi
        nodes="${sizes[$index]}"
        pristine="$work/pristine-$index-$nodes"
        dir="$work/run-$index-$run"
        mkdir -p "$dir"
        tool_times[$index]+=" $(run_tool "$nodes" "$pristine" "$dir/tool")"
        rss_values[$index]+=" $(cat "$dir/tool/rss")"
        verify_times[$index]+=" $(run_verify "$nodes" "$dir/tool")"
        bulk_times[$index]+=" $(run_floor "$work/bulk-$index.sql" "$pristine" "$dir/bulk")"
        transaction_times[$index]+=" $(run_floor "$work/transactions-$index.sql" "$pristine" "$dir/transactions")"
        nosync_times[$index]+=" $(run_floor "$work/transactions-nosync-$index.sql" "$pristine" \
            "$dir/transactions-nosync")"

        # The floors must have written as many rows as the tool did.
        for kind in tool bulk transactions transactions-nosync; do
            rows="$(graph_rows "$dir/$kind/ZORVA/$current_version/zorva.pdb")"
            expected_rows[$index]="${expected_rows[$index]:-$rows}"
            if [ "$rows" != "${expected_rows[$index]}" ]; then
                echo "bench.sh: $kind wrote $rows rows, the tool ${expected_rows[$index]} ($nodes nodes)" >&2
                exit 1
            fi
        done
        rm -rf "$dir"
    done
done

results=()
for index in "${!sizes[@]}"; do
    nodes="${sizes[$index]}"
    runs="${size_runs[$index]}"
    # The word lists of this size (unquoted on purpose: one word per run).
    # shellcheck disable=SC2206
    tools=(${tool_times[$index]}) bulks=(${bulk_times[$index]}) transactions=(${transaction_times[$index]})
    # shellcheck disable=SC2206
    nosyncs=(${nosync_times[$index]}) rss_list=(${rss_values[$index]})
    tool_time="$(median "${tools[@]}")"
    bulk_time="$(median "${bulks[@]}")"
    transaction_time="$(median "${transactions[@]}")"
    nosync_time="$(median "${nosyncs[@]}")"
    rss_kb="$(median "${rss_list[@]}")"
    rss_mb="$(awk -v kb="$rss_kb" 'BEGIN { printf "%.1f", kb / 1024 }')"
    peak_mb="$(printf '%s\n' "${rss_list[@]}" | sort -g | tail -n 1 | awk '{ printf "%.1f", $1 / 1024 }')"
    rate="$(awk -v n="$nodes" -v t="$tool_time" 'BEGIN { if (t > 0) printf "%.0f", n / t; else printf "-" }')"
    bulk_ratio="$(ratio "$tool_time" "$bulk_time")"
    transaction_ratio="$(ratio "$tool_time" "$transaction_time")"
    nosync_ratio="$(ratio "$tool_time" "$nosync_time")"
    line="$nodes $runs $tool_time $rate $rss_kb $rss_mb $peak_mb $bulk_time $bulk_ratio"
    line+=" $transaction_time $transaction_ratio $nosync_time $nosync_ratio"
    results+=("$line")
    # shellcheck disable=SC2206
    verifies=(${verify_times[$index]})
    echo "  $nodes nodes: tool ${tools[*]} s; --verify ${verifies[*]} s (median $(median "${verifies[@]}") s); bulk floor ${bulks[*]} s;" \
        "syncing floor ${transactions[*]} s; non-syncing floor ${nosyncs[*]} s; rows ${expected_rows[$index]}"
done

# Fields of a result line, by position.
f_nodes=0 f_runs=1 f_tool=2 f_rate=3 f_rss_kb=4 f_rss_mb=5 f_peak_mb=6
f_bulk=7 f_bulk_ratio=8 f_sync=9 f_sync_ratio=10 f_nosync=11 f_nosync_ratio=12

table_row() { printf '%7s %4s %8s %7s %9s %8s %9s %9s %9s %10s %11s\n' "$@"; }
echo
table_row nodes runs "tool (s)" nodes/s "RSS (MiB)" "bulk (s)" tool/bulk "sync (s)" tool/sync \
    "nosync (s)" tool/nosync
for line in "${results[@]}"; do
    read -ra r <<<"$line"
    table_row "${r[f_nodes]}" "${r[f_runs]}" "${r[f_tool]}" "${r[f_rate]}" "${r[f_rss_mb]}" \
        "${r[f_bulk]}" "${r[f_bulk_ratio]}" "${r[f_sync]}" "${r[f_sync_ratio]}" "${r[f_nosync]}" "${r[f_nosync_ratio]}"
done
echo "(sync: the syncing transaction floor; nosync: the non-syncing one; RSS: median peak resident memory)"

echo
# Time ratios between consecutive sizes, against the ratio of their node counts.
for ((i = 1; i < ${#results[@]}; ++i)); do
    read -ra a <<<"${results[i - 1]}"
    read -ra b <<<"${results[i]}"
    echo "t(${b[f_nodes]})/t(${a[f_nodes]}) = $(ratio "${b[f_tool]}" "${a[f_tool]}")" \
        "(linear: $(ratio "${b[f_nodes]}" "${a[f_nodes]}"))"
done

# The results by number of nodes, the largest last (one line per distinct size).
mapfile -t by_size < <(printf '%s\n' "${results[@]}" | sort -k1,1g -u)

# Growth of the peak resident memory between the two largest sizes.
if [ "${#by_size[@]}" -gt 1 ]; then
    read -ra a <<<"${by_size[-2]}"
    read -ra b <<<"${by_size[-1]}"
    echo "Peak RSS growth from ${a[f_nodes]} to ${b[f_nodes]} nodes:" \
        "$(awk -v a="${a[f_rss_kb]}" -v b="${b[f_rss_kb]}" -v m="${a[f_nodes]}" -v n="${b[f_nodes]}" \
            'BEGIN { printf "%.2f", (b - a) / (n - m) }') KB per node"
fi

# result_of NODES: the result line of that size, empty when it was not run.
result_of() { printf '%s\n' "${by_size[@]}" | awk -v n="$1" '$1 == n { print; exit }'; }

# verdict VALUE LIMIT: "met" when VALUE is at most LIMIT (strictly under it
# with a third argument "under"), "missed" otherwise.
verdict() {
    awk -v v="$1" -v l="$2" -v strict="${3:-}" 'BEGIN {
        if (v == "-") print "not measured"
        else if (strict == "under" ? v < l : v <= l) print "met"
        else print "missed" }'
}

# The targets, each measured within this run; a size not run is skipped.
echo
echo "Targets:"
ten="$(result_of 10000)" one="$(result_of 1000)" thirty="$(result_of 30000)"
if [ -n "$ten" ]; then
    read -ra r <<<"$ten"
    echo "  10000 nodes, tool/txn-sync = ${r[f_sync_ratio]} (at most 0.7): $(verdict "${r[f_sync_ratio]}" 0.7)"
    echo "  10000 nodes, tool/txn-nosync = ${r[f_nosync_ratio]} (at most 2.5): $(verdict "${r[f_nosync_ratio]}" 2.5)"
    if [ -n "$one" ]; then
        read -ra o <<<"$one"
        scale="$(ratio "${r[f_tool]}" "${o[f_tool]}")"
        echo "  t(10000)/t(1000) = $scale (at most 11): $(verdict "$scale" 11)"
    fi
fi
if [ -n "$thirty" ]; then
    read -ra r <<<"$thirty"
    echo "  30000 nodes, peak RSS ${r[f_peak_mb]} MiB (under 100 MB, $(awk 'BEGIN { printf "%.1f", 1e8 / 1048576 }') MiB):" \
        "$(verdict "$(awk -v m="${r[f_peak_mb]}" 'BEGIN { printf "%.1f", m * 1048576 / 1e6 }')" 100 under)"
fi

if [ "$scaling" != 1 ]; then
    exit 0
fi

# ---------------------------------------------------------------------------
# Scaling in one node's children and in the user's sessions: the workloads
# take turns as the sizes do.
echo
echo "Scaling: $scaled_nodes nodes of the user; one node with more install sets, or more session rows of the user" \
    "in both databases (median of $scaled_runs runs)"
declare -A scaled_times
for ((run = 1; run <= scaled_runs; ++run)); do
    for index in "${!scaled_kinds[@]}"; do
        dir="$work/scaled-run-$index-$run"
        mkdir -p "$dir"
        scaled_times[$index]+=" $(run_tool "$scaled_nodes" "$work/scaled-$index" "$dir/tool")"
        rm -rf "$dir"
    done
done
declare -A scaled_medians
for index in "${!scaled_kinds[@]}"; do
    # shellcheck disable=SC2206
    times=(${scaled_times[$index]})
    scaled_medians[$index]="$(median "${times[@]}")"
    printf '  %-8s %6s more rows: %8s s (runs: %s s)\n' "${scaled_kinds[$index]}" "${scaled_counts[$index]}" \
        "${scaled_medians[$index]}" "${times[*]}"
done
echo "Targets:"
for kind in children sessions; do
    small="" large=""
    for index in "${!scaled_kinds[@]}"; do
        if [ "${scaled_kinds[$index]}" != "$kind" ]; then continue; fi
        if [ -z "$small" ]; then small="$index"; else large="$index"; fi
    done
    growth="$(ratio "${scaled_medians[$large]}" "${scaled_medians[$small]}")"
    inputs="$(ratio "${scaled_counts[$large]}" "${scaled_counts[$small]}")"
    limit="$(awk -v r="$inputs" 'BEGIN { printf "%.2f", r * 1.25 }')"
    echo "  $kind: t(${scaled_counts[$large]})/t(${scaled_counts[$small]}) = $growth (linear: $inputs, quadratic:" \
        "$(awk -v r="$inputs" 'BEGIN { printf "%.2f", r * r }'); at most $limit): $(verdict "$growth" "$limit")"
done

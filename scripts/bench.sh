#!/usr/bin/env bash
# The benchmarks (not part of the tests). Sets up, builds what they need and
# prints one table: each figure is the median of interleaved runs beside its
# baseline measured in the same run, with the goal where the figure has one.
#   - exec -> page ready and PSS (program and every process it started, 3 s
#     after ready), cold and warm, against a bare GTK + WebKitGTK window; also
#     their private memory, which other WebKit programs on the machine move less;
#   - the bridge round trip of app_version over 1,000 calls;
#   - load_state with 1,000 subscriptions, count_nodes over a 10 MB list;
#   - the node list refresh + filter + sort with 5,000 nodes (the page's bench);
#   - the switch-on with the real core, against the fixed pauses it waits;
#   - the real core's /proxies with 5,000 nodes reaching the page through the
#     relay, against the page fetching it straight from the controller.
# Pass the number of interleaved runs (default 5, at least 5).
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS="${1:-5}"
((RUNS >= 5)) || { echo "at least five runs" >&2; exit 2; }
BUILD_DIR="${BUILD_DIR:-build-bench}"
# The raw figures stay there; TABLE_ONLY=1 prints the table of the last run again.
OUT="$(realpath -m "$BUILD_DIR")/bench-results"
if [[ -z "${TABLE_ONLY:-}" ]]; then
rm -rf "$OUT" && mkdir -p "$OUT"

scripts/setup.sh >&2
(cd web && npm run --silent build) >&2
cmake -S backend -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEYRA_BUILD_TESTS=ON >/dev/null
cmake --build "$BUILD_DIR" --target veyra-bench veyra_bare_window veyra_startup_bench veyra_lib_bench \
  veyra_switch_on_bench veyra_relay_speed_bench >&2

quiet_bus() { dbus-run-session -- "$@" 2> >(grep -v '^dbus-daemon' >&2); }

echo "== machine load before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
cut -d' ' -f1-3 /proc/loadavg >"$OUT/load_before"
echo "== start-up, memory and the bridge's round trip (program and bare window, interleaved)" >&2
quiet_bus "$BUILD_DIR/veyra_startup_bench" --program "$BUILD_DIR/veyra-bench" \
  --baseline "$BUILD_DIR/veyra_bare_window" --runs "$RUNS" --roundtrips 1000 >"$OUT/startup"

echo "== load_state and count_nodes" >&2
"$BUILD_DIR/veyra_lib_bench" --runs "$((RUNS * 4))" >"$OUT/lib"

echo "== node list refresh + filter + sort (the page's bench)" >&2
(cd web && npx vitest bench --run src/lib/nodeEntries.bench.ts --outputJson "$OUT/nodes.json" >&2)
node -e '
  const report = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"))
  const all = report.files.flatMap((f) => f.groups.flatMap((g) => g.benchmarks))
  const hk = all.find((b) => b.name.includes("filter \"hk\""))
  const none = all.find((b) => b.name.includes("filter none"))
  console.log(`node_refresh_ms ${hk.median.toFixed(3)} ${none.median.toFixed(3)}`)
' "$OUT/nodes.json" >"$OUT/nodes"

echo "== switch-on with the real core" >&2
quiet_bus "$BUILD_DIR/veyra_switch_on_bench" --program "$BUILD_DIR/veyra-automation" \
  --core "$BUILD_DIR/real-core/mihomo" --runs "$RUNS" >"$OUT/switch_on"

echo "== /proxies with 5,000 nodes: through the relay and fetched straight" >&2
quiet_bus "$BUILD_DIR/veyra_relay_speed_bench" --program "$BUILD_DIR/veyra-automation" \
  --core "$BUILD_DIR/real-core/mihomo" --runs "$((RUNS * 3))" >"$OUT/relay_speed"
echo "== machine load after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
cut -d' ' -f1-3 /proc/loadavg >"$OUT/load"
fi

awk -v runs="$RUNS" -v load_before="$(cat "$OUT/load_before" 2>/dev/null)" -v load_after="$(cat "$OUT/load" 2>/dev/null)" '
  function median(list, n,   i, j, t) {
    for (i = 2; i <= n; i++) for (j = i; j > 1 && list[j - 1] > list[j]; j--) { t = list[j]; list[j] = list[j - 1]; list[j - 1] = t }
    return n % 2 ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
  }
  FILENAME ~ /switch_on$/ && $1 == "switch-on" { n++; table[n] = $2; banner[n] = $3; pauses[n] = $4; next }
  FILENAME ~ /relay_speed$/ { if ($1 == "relay") { rn++; relayed[rn] = $2; fetched[rn] = $4 } next }
  { program[$1] = $2; baseline[$1] = $3 }
  function row(name, p, b, unit, goal_text, to_goal) {
    printf "| %-46s | %10.3f %-3s | %10.3f %-3s | %6.2fx | %-22s | %6s |\n", name, p, unit, b, unit, (b > 0 ? p / b : 0), goal_text, to_goal
  }
  function ratio_goal(key, unit, name, base_name, limit) {
    r = baseline[key] > 0 ? program[key] / baseline[key] : 0
    row(name, program[key], baseline[key], unit, sprintf("<= %.1fx %s", limit, base_name), sprintf("%.2f", r / limit))
  }
  function absolute_goal(key, unit, name, limit) {
    row(name, program[key], baseline[key], unit, sprintf("<= %g %s", limit, unit), sprintf("%.2f", program[key] / limit))
  }
  END {
    printf "\nmedians of %d interleaved runs (node list: the page bench'"'"'s samples); load average %s before, %s after\n\n", runs, load_before, load_after
    printf "| %-46s | %14s | %14s | %7s | %-22s | %6s |\n", "figure", "Veyra", "baseline", "ratio", "goal", "/goal"
    printf "|%s|%s|%s|%s|%s|%s|\n", "------------------------------------------------", "----------------", "----------------", "---------", "------------------------", "--------"
    ratio_goal("cold_ready_ms", "ms", "cold exec -> ready (vs bare window)", "bare", 0.6)
    row("warm exec -> ready (vs bare window)", program["warm_ready_ms"], baseline["warm_ready_ms"], "ms", "", "")
    ratio_goal("cold_pss_mib", "MiB", "cold PSS 3 s after ready (vs bare window)", "bare", 0.8)
    ratio_goal("warm_pss_mib", "MiB", "warm PSS 3 s after ready (vs bare window)", "bare", 0.8)
    row("cold private memory (vs bare window)", program["cold_private_mib"], baseline["cold_private_mib"], "MiB", "", "")
    row("warm private memory (vs bare window)", program["warm_private_mib"], baseline["warm_private_mib"], "MiB", "", "")
    absolute_goal("roundtrip_median_ms", "ms", "bridge round trip median (vs page events)", 0.5)
    row("bridge round trip p99 (vs page events)", program["roundtrip_p99_ms"], baseline["roundtrip_p99_ms"], "ms", "", "")
    row("load_state, 1,000 subs (vs plain JSON parse)", program["load_state"], baseline["load_state"], "ms", "", "")
    row("count_nodes, 10 MB (vs counting line feeds)", program["count_nodes"], baseline["count_nodes"], "ms", "", "")
    absolute_goal("node_refresh_ms", "ms", "5,000 nodes refresh+filter+sort (vs no filter)", 50)
    if (rn > 0) {
      r = median(relayed, rn); d = median(fetched, rn)
      row("/proxies, 5,000 nodes, relayed (vs fetched)", r, d, "ms", "<= fetched + 30 ms", sprintf("%.2f", (r - d) / 30))
    }
    if (n > 0) {
      t = median(table, n); b = median(banner, n); p = median(pauses, n)
      row("switch-on -> table with delays (vs pauses)", t, p, "ms", sprintf("<= pauses + 300 ms"), sprintf("%.2f", (t - p) / 300))
      row("switch-on -> banner (vs pauses)", b, p, "ms", "", "")
      printf "\nswitch-on: %d runs; the table came %.0f ms above the page'"'"'s fixed pauses of %.0f ms\n", n, t - p, p
    } else {
      printf "\nswitch-on: no run finished\n"
    }
  }
' "$OUT/startup" "$OUT/lib" "$OUT/nodes" "$OUT/switch_on" "$OUT/relay_speed"

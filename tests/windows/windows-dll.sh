#!/usr/bin/env bash
# The Windows DLL's checks, run by ctest in the windows build (scripts/check-windows.sh):
#   windows-dll.sh imports DLL                       what the DLL imports and exports
#   windows-dll.sh wineboot PREFIX PROBE_EXE         makes the Wine prefix (Wine's first start)
#                                                    and runs a trivial program in it
#   windows-dll.sh run PREFIX HOST_EXE               runs the boundary host under Wine
#   windows-dll.sh decode PREFIX CASES_EXE LINUX_BUILD CORPUS
#                                                    renders every case under Wine and on Linux
#                                                    and compares the two runs
#   windows-dll.sh altered PREFIX CASES_EXE LINUX_BUILD SOURCE FRAME
#                                                    the same for SOURCE alone, one sample of it
#                                                    changed under Wine: must fail, naming it
set -euo pipefail

objdump=x86_64-w64-mingw32-objdump
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

imports() {
    local dll=$1 failed=0 table
    table=$("$objdump" -p "$dll")

    # Windows' own libraries only: libgme, zlib and the C++ and GCC runtimes are linked in, so
    # the one file is all a player's plug-ins folder needs.
    while read -r name; do
        case "${name,,}" in
        kernel32.dll | msvcrt.dll | api-ms-win-crt-*.dll) ;;
        *) echo "FAIL imports $name, which is not one of Windows' own DLLs"; failed=1 ;;
        esac
    done < <(awk '/DLL Name:/ {print $3}' <<<"$table")

    # Nothing of libgme (or anything else) is exported beside the entry point.
    local exports
    exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && NF == 0 {on=0}
                   on {print $NF}' <<<"$table")
    if [ "$exports" != rux_CreateInstance ]; then
        echo "FAIL exports: $(echo $exports), not rux_CreateInstance alone"
        failed=1
    fi

    # Imported names per library, as "library name".
    local imported
    imported=$(awk '/DLL Name:/ {dll=$3} /^\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_]/ {print dll, $NF}' \
        <<<"$table")
    # The plug-in's own DllMain, not the runtime's empty default, is the one linked in.
    if ! grep -qx 'KERNEL32.dll DisableThreadLibraryCalls' <<<"$imported"; then
        echo "FAIL DllMain: DisableThreadLibraryCalls is not imported"
        failed=1
    fi

    [ $failed -eq 0 ] && echo "ok   $(basename "$dll"): imports $(awk '/DLL Name:/ {printf "%s ", $3}' \
        <<<"$table"); exports rux_CreateInstance alone"
    return $failed
}

wine_env() {
    export WINEPREFIX=$1 WINEARCH=win64 WINEDEBUG=-all
    # No Mono or Gecko installer prompts: nothing here needs them.
    export WINEDLLOVERRIDES="mscoree,mshtml="
}

# Wine leaves its server running for a few seconds after the last program; wait for this
# prefix's server (and only it) so that nothing outlives the step.
stop_server() {
    timeout 30 "$wineserver" -w || timeout 10 "$wineserver" -k || true
}

wineboot() {
    wine_env "$1"
    "$wine" --version
    local start=$SECONDS status=0
    timeout 150 "$wine" wineboot --init >/dev/null 2>&1 || status=$?
    echo "wine prefix made in $((SECONDS - start)) s (status $status)"
    if [ $status -eq 0 ]; then
        timeout 60 "$wine" "$2" | tr -d '\r' | grep -qx 'wine runs mingw programs' || {
            echo "FAIL wine does not run $(basename "$2")"
            status=1
        }
    fi
    stop_server
    return $status
}

# Passes only on a zero status and the host's own closing line with no failure, so a host
# that died early cannot pass.
run() {
    wine_env "$1"
    cd "$(dirname "$2")"
    local status=0 log
    log=$(mktemp)
    timeout 90 "$wine" "$(basename "$2")" 2>&1 | tee "$log" || status=$?
    stop_server
    if [ $status -eq 0 ] && ! tail -n 1 "$log" | grep -Eq '^[0-9]+ passed, 0 failed'; then
        echo "FAIL the host did not end with its count of checks and no failure"
        status=1
    fi
    rm -f "$log"
    return $status
}

# The Linux half: zogme_cases and zogme.rux of a build with libgme from the same archive.
linux_half() {
    local build=$1
    linux_cases=$build/tests/windows/zogme_cases
    linux_plugin=$build/zogme.rux
    if [ ! -x "$linux_cases" ] || [ ! -f "$linux_plugin" ] ||
        ! grep -qx 'ZOGME_LIBGME:STRING=source' "$build/CMakeCache.txt" 2>/dev/null; then
        echo "FAIL no Linux build with libgme from source at $build: run" \
            "cmake --preset ci-source && cmake --build --preset ci-source (scripts/check-windows.sh does)"
        return 1
    fi
}

# Renders on both sides at once into pipes, the comparer reading both as they come, so no PCM
# is kept; each side's summary (its render time) is printed after the result. Arguments after
# "--" go to the Windows side alone, the rest to both.
compare_runs() {
    local exe=$1 both=() windows=()
    shift
    while [ $# -gt 0 ] && [ "$1" != -- ]; do both+=("$1"); shift; done
    [ $# -gt 0 ] && shift && windows=("$@")
    local dir status=0
    dir=$(mktemp -d)
    mkfifo "$dir/linux" "$dir/windows"
    timeout 600 "$linux_cases" render --plugin "$linux_plugin" "${both[@]}" \
        >"$dir/linux" 2>"$dir/linux.log" &
    local linux_pid=$!
    # An absolute path reaches the Windows side on Wine's drive Z:, the Linux root.
    (cd "$(dirname "$exe")" &&
        exec timeout 600 "$wine" "$(basename "$exe")" render "${both[@]/#\//Z:/}" "${windows[@]}") \
        >"$dir/windows" 2>"$dir/windows.log" &
    local windows_pid=$!
    timeout 700 "$linux_cases" compare "$dir/linux" "$dir/windows" --names linux windows ||
        status=$?
    # After a difference the writers are still running: end them (by their own ids).
    kill "$linux_pid" "$windows_pid" 2>/dev/null || true
    wait "$linux_pid" 2>/dev/null || true
    wait "$windows_pid" 2>/dev/null || true
    stop_server
    sed 's/^/linux:   /' "$dir/linux.log"
    tr -d '\r' <"$dir/windows.log" | sed 's/^/windows: /'
    rm -rf "$dir"
    return $status
}

decode() {
    wine_env "$1"
    local exe=$2 corpus=$4 args=()
    linux_half "$3"
    if [ -d "$corpus" ]; then
        args=(--corpus "$(cd "$corpus" && pwd)")
    else
        echo "note: no corpus at $corpus; the fixtures alone are compared"
    fi
    compare_runs "$exe" "${args[@]}"
}

# Passes only when the comparison fails, naming the source, its first case and the frame.
altered() {
    wine_env "$1"
    local exe=$2 source=$4 frame=$5 status=0 out
    linux_half "$3"
    out=$(compare_runs "$exe" --only "$source" -- --alter-sample "$source" "$frame") || status=$?
    echo "$out"
    local want="FAIL first difference: $source, song 1, frame $frame: "
    if [ $status -ne 1 ] || ! grep -qF "$want" <<<"$out"; then
        echo "FAIL the changed sample was not found: want a line starting \"$want\""
        return 1
    fi
    echo "ok   the comparison names the one changed sample"
}

"$@"

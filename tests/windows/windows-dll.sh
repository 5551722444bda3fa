#!/usr/bin/env bash
# The Windows DLL's checks, run by ctest in the windows build (scripts/check-windows.sh):
#   windows-dll.sh imports DLL                       what the DLL imports and exports
#   windows-dll.sh wineboot PREFIX PROBE_EXE         makes the Wine prefix (Wine's first start)
#                                                    and runs a trivial program in it
#   windows-dll.sh run PREFIX HOST_EXE               runs the boundary host under Wine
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

"$@"

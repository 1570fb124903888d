# Sourced by test: what the Qt Test executables skipped, from the results each one leaves in
# BUILD/test-results/<test>.txt (cmake/OrvessaTest.cmake), beside its console output.

# clear_test_results BUILD: removes earlier runs' results, so that only the coming run's count.
clear_test_results() {
    mkdir -p "$1/test-results"
    rm -f "$1"/test-results/*.txt
}

# report_skipped_tests BUILD WHERE: every skipped test function (or data row) with its reason, then
# their count, which it also leaves in SKIPPED_TESTS. Names the tests that left no results, whose
# skips it cannot know.
report_skipped_tests() {
    local build=$1 where=$2 name lines missing=()
    local skipped=()
    while read -r name; do
        if [ ! -f "$build/test-results/$name.txt" ]; then
            missing+=("$name")
            continue
        fi
        # Qt Test's plain text: "SKIP   : Class::function(row) reason" (CRLF when written under Wine).
        lines=$(tr -d '\r' <"$build/test-results/$name.txt" | sed -n "s/^SKIP   : /  $name: /p")
        [ -z "$lines" ] || skipped+=("$lines")
    done < <(cd "$build" && ctest -N | sed -n 's/^ *Test *#[0-9]*: //p')
    SKIPPED_TESTS=0
    if [ ${#skipped[@]} -gt 0 ]; then
        SKIPPED_TESTS=$(printf '%s\n' "${skipped[@]}" | wc -l)
        echo "Skipped $where, with their reasons:"
        printf '%s\n' "${skipped[@]}"
    fi
    echo "Skipped $where: $SKIPPED_TESTS test functions or data rows"
    if [ ${#missing[@]} -gt 0 ]; then
        echo "No results (so their skips are unknown) from: ${missing[*]}"
    fi
}

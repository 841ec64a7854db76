# Sourced by the scripts that run a group of tests. A group that cannot run
# (no wine, no seeds, a script without its run bit) fails the run under CI,
# where nobody reads notes and a green result must mean every group ran; on a
# developer's machine it is a note, so that a missing tool does not hide the
# results of the groups that did run.
#
#   skip_or_fail "what was not run and why"
#
# CI counts as set unless CI is empty, "0" or "false": a CI that says "1" or
# "yes" must not pass what it did not run either.

skip_or_fail() {
    case "${CI:-}" in
    "" | 0 | false)
        echo "${0##*/}: note: $*" >&2
        ;;
    *)
        echo "${0##*/}: $*; under CI every test group must run" >&2
        exit 1
        ;;
    esac
}

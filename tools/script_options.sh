# Sourced by the project's scripts, so that each answers its options as the programs do, before
# it does anything: --help or -h anywhere prints the usage on standard output and exits with 0;
# an option the script does not take, or more arguments than it takes, prints the usage on
# standard error and exits with 2.
#   check_script_options USAGE "OPTIONS TAKEN" MOST_ARGUMENTS "$@"
# MOST_ARGUMENTS counts the arguments that are not options; "any" takes any number.
check_script_options() {
    local usage="$1" taken=" $2 " most="$3"
    shift 3
    local argument plain=0
    for argument in "$@"; do
        case "$argument" in
        --help | -h)
            printf '%s\n' "$usage"
            exit 0
            ;;
        esac
    done
    for argument in "$@"; do
        case "$argument" in
        -*)
            if [[ "$taken" != *" $argument "* ]]; then
                printf '%s: unknown option %s\n%s\n' "$0" "$argument" "$usage" >&2
                exit 2
            fi
            ;;
        *) plain=$((plain + 1)) ;;
        esac
    done
    if [ "$most" != any ] && [ "$plain" -gt "$most" ]; then
        printf '%s\n' "$usage" >&2
        exit 2
    fi
}

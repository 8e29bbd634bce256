# shellcheck shell=sh
# Sourced by the black-box and browser suites' run.sh: decides how they enter
# the private network namespace the service runs in, or why they cannot.
#
# Root enters it with plain `unshare -n`. Anyone else first enters a user
# namespace of their own in which they are root (`unshare -r`, see
# user_namespaces(7)); the service and its fixture mounts then live entirely
# inside it. A suite that cannot run fails and says what is missing, unless
# VARNEL_SKIP names it (comma-separated, e.g. VARNEL_SKIP=blackbox,browser);
# then it exits 77, which CTest and ./dev report as skipped.

# Exits 77 if VARNEL_SKIP names the suite.
skip_if_asked() {  # suite
  case ",${VARNEL_SKIP:-}," in
    *",$1,"*)
      echo "$1 suite skipped: VARNEL_SKIP=$VARNEL_SKIP" >&2
      exit 77
      ;;
  esac
}

# Fails the suite with what is missing and how to get past it.
missing() {  # suite what...
  suite=$1
  shift
  echo "$suite suite cannot run: $*" >&2
  echo "(set VARNEL_SKIP=$suite to skip it on purpose)" >&2
  exit 1
}

# Sets UNSHARE_NET to the command prefix that enters a fresh network
# namespace, after checking that it works here.
choose_network_namespace() {  # suite
  command -v unshare >/dev/null 2>&1 ||
    missing "$1" "unshare is missing (apt-get install util-linux)"
  command -v ip >/dev/null 2>&1 || missing "$1" "ip is missing (apt-get install iproute2)"
  if [ "$(id -u)" = 0 ]; then
    UNSHARE_NET="unshare -n"
    why=$(unshare -n -m true 2>&1) ||
      missing "$1" "root may not create network and mount namespaces here ($why);" \
        "a container needs CAP_SYS_ADMIN for that"
  else
    UNSHARE_NET="unshare -r -n"
    why=$(unshare -r -n -m true 2>&1) ||
      missing "$1" "this kernel does not let $(id -un) create user namespaces ($why);" \
        "check that sysctl user.max_user_namespaces is above 0 and, where they exist," \
        "that kernel.unprivileged_userns_clone is 1 and" \
        "kernel.apparmor_restrict_unprivileged_userns is 0, or run as root"
  fi
}

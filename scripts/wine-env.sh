# Sourced: the private Wine environment of one build tree. Usage: . wine-env.sh PREFIX
export WINEPREFIX="$(realpath -m "$1")"
export WINEARCH=win32
export WINEDEBUG=-all
# No prompts to install the web or .NET runtimes.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe="

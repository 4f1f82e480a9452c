# What the second builds of the executable checks share. Source it.

# Copies the sources in folder $1 to a new folder $2, without build folders and history,
# which are not sources. A tool chain file $3 inside the sources is taken from the copy;
# prints the tool chain file to use.
copy_sources() {
  local source_dir=$1 copy=$2 toolchain=$3
  mkdir -p "$copy" &&
    tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . | tar -C "$copy" -xf - ||
    { echo "FAIL cannot copy the sources to $copy" >&2; return 1; }
  case $toolchain in
    "$source_dir"/*) toolchain=$copy/${toolchain#"$source_dir"/} ;;
  esac
  printf '%s\n' "$toolchain"
}

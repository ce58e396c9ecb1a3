# SPDX-License-Identifier: Apache-2.0
# Run by `cmake --install`: writes the Wireshark configuration profile
# "SscBleClient", which points the protobuf dissector at the installed .proto
# files and turns their fields into display-filter fields. Written here rather
# than copied, because the proto folder's absolute path is known only now.
# Expects SSC_PROTO_DIR, SSC_WIRESHARK_PLUGIN_DIR and SSC_WIRESHARK_PROFILE_DIR,
# absolute or under the prefix. Ends with the command that makes Wireshark see
# them from the user's own folders.
foreach(var SSC_PROTO_DIR SSC_WIRESHARK_PLUGIN_DIR SSC_WIRESHARK_PROFILE_DIR)
  if(IS_ABSOLUTE "${${var}}")
    set(${var}_FULL "${${var}}")
  else()
    get_filename_component(${var}_FULL "${CMAKE_INSTALL_PREFIX}/${${var}}" ABSOLUTE)
  endif()
endforeach()
set(profile "$ENV{DESTDIR}${SSC_WIRESHARK_PROFILE_DIR_FULL}")
message(STATUS "Installing: ${profile}/protobuf_search_paths")
file(WRITE "${profile}/protobuf_search_paths" "\"${SSC_PROTO_DIR_FULL}\",\"TRUE\"\n")
message(STATUS "Installing: ${profile}/preferences")
file(WRITE "${profile}/preferences"
  "# The link capture's messages, read from the installed .proto files.\n"
  "protobuf.preload_protos: TRUE\n"
  "protobuf.pbf_as_hf: TRUE\n")
# Under a prefix of ~/.local the plugins are already in Wireshark's personal
# folder, and linking them onto themselves would fail.
set(link_plugins "mkdir -p ~/.local/lib/wireshark/plugins && ln -sf \
${SSC_WIRESHARK_PLUGIN_DIR_FULL}/apcf.lua ${SSC_WIRESHARK_PLUGIN_DIR_FULL}/ssclink.lua \
~/.local/lib/wireshark/plugins/ && ")
get_filename_component(personal "$ENV{HOME}/.local/lib/wireshark/plugins" ABSOLUTE)
if(SSC_WIRESHARK_PLUGIN_DIR_FULL STREQUAL personal)
  set(link_plugins "")
endif()
message(STATUS "Wireshark reads plugins and profiles from its own folders; to use these:\n"
  "  ${link_plugins}mkdir -p ~/.config/wireshark/profiles && "
  "ln -sfn ${SSC_WIRESHARK_PROFILE_DIR_FULL} ~/.config/wireshark/profiles/SscBleClient")

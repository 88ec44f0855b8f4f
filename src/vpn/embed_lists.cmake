# Turns the domain lists in data/*.txt into one C++ include file with a raw string per list,
# so the lists stay plain data files while the program carries them compiled in.
# Usage: cmake -DOUTPUT=<file.inc> -DDATA_DIR=<folder> -DLISTS=<name,name,...> -P embed_lists.cmake
set(text "// Generated from src/vpn/data/*.txt by embed_lists.cmake; edit the data files instead.\n")
string(REPLACE "," ";" list_names "${LISTS}")
foreach(name IN LISTS list_names)
  file(READ "${DATA_DIR}/${name}.txt" content)
  if(content MATCHES "\\)velmorian_list\"")
    message(FATAL_ERROR "${name}.txt contains the raw-string delimiter")
  endif()
  string(APPEND text "inline constexpr std::string_view k_${name}_text = R\"velmorian_list(${content})velmorian_list\";\n")
endforeach()
file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")

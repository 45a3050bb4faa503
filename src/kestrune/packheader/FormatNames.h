/*
 * Maps a pack header's format code to the target name, through one constant table whose rows pair
 * a code with its text. Two compile-time checks guard the row count and the order, so a bad edit
 * to the table stops the build.
 */
#pragma once

// Names of the pack header's target format code (header offset 5). A code
// without a row has no name. Several codes share a name.

#include "kestrune/packheader/CodeNameRow.h"

namespace kestrune {

// Codes 38, 41, 45 to 126 and 128 have no row. The rows from 129 on lie in the range whose header
// sizes are read big-endian (kFirstBigEndianFormat is 128).
inline constexpr CodeNameRow kFormatNames[] = {
    {1, "dos/com"},
    {2, "dos/sys"},
    {3, "dos/exe"},
    {4, "djgpp2/coff"},
    {5, "watcom/le"},
    {6, "vxd/le"},
    {7, "dos/exe"},
    {8, "tmt/adam"},
    {9, "win32/pe"},
    {10, "linux/i386"},
    {11, "win16/ne"},
    {12, "linux/elf_i386"},
    {13, "linux/sep_i386"},
    {14, "linux/sh_i386"},
    {15, "vmlinux/i386"},
    {16, "vmlinuz/i386 [bootable Linux kernel]"},
    {17, "elks/8086"},
    {18, "ps1/exe"},
    {19, "vmlinux/i386"},
    {20, "linux/elf_i386"},
    {21, "wince/arm_pe"},
    {22, "linux/elf64_amd"},
    {23, "linux/elf32_armel"},
    {24, "linux/bsd_i386"},
    {25, "linux/bsd_elf_i386"},
    {26, "linux/bsd_sh_i386"},
    {27, "vmlinux/amd64"},
    {28, "vmlinux/armel"},
    {29, "mach/i386"},
    {30, "linux/elf32_mipsel"},
    {31, "vmlinuz/arm"},
    {32, "macho/arm"},
    {33, "dylib/i386"},
    {34, "macho/amd64"},
    {35, "dylib/amd64"},
    {36, "win64/pe"},
    {37, "macho/arm64"},
    {39, "linux/ppc64le"},
    {40, "vmlinux/ppc64le"},
    {42, "linux/arm64"},
    {43, "win64/arm64"},
    {44, "win64/arm64ec"},
    {127, "plain/text"},
    {129, "atari/tos"},
    {130, "solaris/sparc"},
    {131, "mach/ppc32"},
    {132, "linux/elfppc32"},
    {133, "linux/elf32_armeb"},
    {134, "mach/fat"},
    {135, "vmlinux/armeb"},
    {136, "vmlinux/ppc32"},
    {137, "linux/mips"},
    {138, "dylib/ppc32"},
    {139, "macho/ppc64"},
    {140, "linux/ppc64"},
    {141, "vmlinux/ppc64"},
    {142, "dylib/ppc64"},
};
// Adding or removing a row means changing this count too.
static_assert(std::size(kFormatNames) == 57);
// A new row goes at its code's place, not at the end: a row for 38 would stand between 37 and 39.
static_assert(CodesAscending(kFormatNames));

}  // namespace kestrune

// Resource ids shared by the test scripts and the tests.
#pragma once

#define IDS_FIRST 1
#define IDS_SEVENTEEN 17
#define IDS_ENGLISH_ONLY 18
#define IDS_MISSING 19

#define IDR_DATA 100
#define IDR_CHOICE 101
#define IDR_NOT_NEUTRAL 102
#define IDR_GERMAN_ONLY 103
#define IDR_CODE 110
#define IDR_PROGRAM 120

#define IDD_TEST 200

/*
 * Storage for the suite-wide Xvfb server and the reason it did not start.
 */
#include "support/DisplayTest.hpp"

std::unique_ptr<testsupport::XvfbServer> DisplayTest::xvfb_;
std::string DisplayTest::whyNot_;

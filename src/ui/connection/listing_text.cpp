/*
 * Turns a row's size and date into cell text, and its date into a number that sorts. Nothing is
 * kept between calls; each result comes from the arguments alone. With DayAndTime, text and number
 * both go through twoDigitYear, so years shown alike, such as 1925 and 2025, also sort alike.
 */
#include "ui/connection/listing_text.h"

#include <cstdio>

namespace tw::ui {

std::string sizeText(ListIcon image, uint64_t size) {
    switch (image) {
    case ListIcon::Directory:
    case ListIcon::Parent:
        return kDirSize;
    case ListIcon::File:
        return std::to_string(size);
    default:
        return {};
    }
}

namespace {

std::string dayText(const ListingDate& date) {
    const int m = date.month, d = date.day, y = date.year;
    if (y == 0 && m == 0 && d == 0)
        return {};
    // The digit arithmetic below holds only in these ranges: a month of 100 would make its first
    // character ':'.
    if (m < 0 || m > 99 || d < 0 || d > 99 || y < 0 || y > 9999) {
        char text[48];
        std::snprintf(text, sizeof text, "%02d/%02d/%04d", m, d, y);
        return text;
    }
    // Formed for every shown row: by hand, as printf is slow for this.
    char text[10] = {char('0' + m / 10), char('0' + m % 10), '/',
                     char('0' + d / 10), char('0' + d % 10), '/',
                     char('0' + y / 1000), char('0' + y / 100 % 10), char('0' + y / 10 % 10),
                     char('0' + y % 10)};
    // The array has no terminating zero, so the length must be passed.
    return std::string(text, sizeof text);
}

// 2025 gives 25 and 1985 gives 85; 1899 gives -1, as % keeps the sign.
int twoDigitYear(int year) { return (year - 1900) % 100; }

} // namespace

std::string dateText(const ListingDate& date, DateStyle style) {
    switch (style) {
    case DateStyle::Day:
        return dayText(date);
    case DateStyle::DayAndTime: {
        // Hours 0 and 12 both show as 12, and 13 as 1.
        int hour = date.hour % 12;
        if (hour == 0)
            hour = 12;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%d/%d/%02d %d:%02d %s", date.month, date.day,
                      twoDigitYear(date.year), hour, date.minute, date.hour < 12 ? "AM" : "PM");
        return buf;
    }
    case DateStyle::None:
        break;
    }
    return {};
}

int64_t dateOrder(const ListingDate& date, DateStyle style) {
    auto fits = [](int v) { return v >= 0 && v <= 100000; }; // as a shown number is read
    int year = date.year, hour = 0, minute = 0;
    switch (style) {
    case DateStyle::None:
        return 0;
    case DateStyle::Day:
        if (year == 0 && date.month == 0 && date.day == 0)
            return 0;
        break;
    case DateStyle::DayAndTime: {
        // The shown year has two digits: 70 and later are the 1900s.
        const int yy = twoDigitYear(year);
        if (yy < 0)
            return 0;
        year = yy + (yy < 70 ? 2000 : 1900);
        hour = date.hour;
        minute = date.minute;
        break;
    }
    }
    if (!fits(year) || !fits(date.month) || !fits(date.day))
        return 0;
    // Mixed radix: months to 12 and days to 31 never carry into the next field. 2025, 3, 4 at 0:00
    // gives 1213200000. The 64-bit start is needed, as a year of 100000 would overflow int.
    return ((((int64_t(year) * 13 + date.month) * 32 + date.day) * 24 + hour) * 60) + minute;
}

} // namespace tw::ui

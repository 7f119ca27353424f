/*
 * Declares the double-precision functions and a few float and long double ones; the special values
 * come from compiler builtins.
 */
#ifndef _MATH_H
#define _MATH_H

#define HUGE_VAL (__builtin_huge_val())
#define HUGE_VALF (__builtin_huge_valf())
#define INFINITY (__builtin_inff())
/* Compares unequal to everything, itself included, so test with x != x. */
#define NAN (__builtin_nanf(""))

double acos(double x);
double asin(double x);
double atan(double x);
double atan2(double y, double x);
double cos(double x);
double sin(double x);
double tan(double x);
double cosh(double x);
double sinh(double x);
double tanh(double x);
double exp(double x);
double exp2(double x);
/* Splits x into a fraction in [0.5, 1) and a power of two: 8 gives 0.5 and 4. */
double frexp(double x, int *exponent);
double ldexp(double x, int exponent);
double log(double x);
double log10(double x);
double log2(double x);
double modf(double x, double *integral);
double pow(double x, double y);
double sqrt(double x);
double ceil(double x);
double fabs(double x);
double floor(double x);
double fmod(double x, double y);
double round(double x);
double trunc(double x);

float floorf(float x);
float fabsf(float x);
long double floorl(long double x);
long double fabsl(long double x);

#endif
